// Making peer-supplied text harmless to show.
#include "utils/peer_text.h"

namespace {

// Length of the well-formed UTF-8 sequence at s (shortest form, no
// surrogates, at most U+10FFFF) and its code point, or 0.
size_t utf8_sequence(std::string_view s, char32_t* cp)
{
    // Reads s[0] unchecked, so s must not be empty; the caller passes a suffix that starts inside
    // the text.
    unsigned char c = static_cast<unsigned char>(s[0]);
    size_t n;
    char32_t v, least;
    // Lead bytes C0 and C1 could only begin overlong forms, and those above F4 only values past
    // U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, v = c & 0x1F, least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, v = c & 0x0F, least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, v = c & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < n)
        return 0;
    for (size_t i = 1; i < n; ++i) {
        unsigned char k = static_cast<unsigned char>(s[i]);
        if ((k & 0xC0) != 0x80)
            return 0;
        v = (v << 6) | (k & 0x3F);
    }
    // The lead byte alone does not rule out overlong forms: E0 80 80 decodes to 0, below the least
    // value 0x800 for three bytes.
    if (v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    *cp = v;
    return n;
}

}  // namespace

std::string peer_text_safe(std::string_view text, PeerTextLines lines)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            if (lines == PeerTextLines::keep && (c == '\n' || c == '\t'))
                out += char(c);
            else if (lines == PeerTextLines::keep && c == '\r')
                continue;
            else
                out += c < 0x20 || c == 0x7F ? '?' : char(c);
            continue;
        }
        char32_t cp = 0;
        size_t n = utf8_sequence(text.substr(i), &cp);
        // Code points 0x80 to 0x9F are control characters too, so C2 9B becomes a single question
        // mark.
        if (n && cp >= 0xA0)
            out.append(text.substr(i, n));
        else
            out += '?';
        i += n ? n : 1;
    }
    return out;
}
