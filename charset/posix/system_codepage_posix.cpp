// The host's stand-in for the system code-page conversions: glibc iconv
// under the name of each Windows code page it has an equivalent for. The
// host plays a Western system: ANSI code page 1252, OEM code page 437.
#include <errno.h>
#include <iconv.h>

#include <cstring>
#include <string>

#include "charset/system_codepage.h"

namespace {

// Rows are identified by address: find() returns a pointer into the static table and Converter
// compares those pointers, so a row must not be copied and passed on.
struct HostCodepage {
    int number;
    const char* iconv_name;
    // Also decides which pages have lead bytes: only those with 2 here do. UTF-8, with 4, has none
    // in this sense.
    int max_char_size;
    bool oem;  // a DOS code page with glyphs for its control positions
};

// clang-format off
const HostCodepage host_codepages[] = {
    {437, "IBM437", 1, true},      {737, "CP737", 1, true},       {775, "IBM775", 1, true},
    {850, "IBM850", 1, true},      {852, "IBM852", 1, true},      {855, "IBM855", 1, true},
    {857, "IBM857", 1, true},      {858, "IBM858", 1, true},      {860, "IBM860", 1, true},
    {861, "IBM861", 1, true},      {862, "IBM862", 1, true},      {863, "IBM863", 1, true},
    {864, "IBM864", 1, true},      {865, "IBM865", 1, true},      {866, "IBM866", 1, true},
    {869, "IBM869", 1, true},      {874, "CP874", 1, false},      {932, "CP932", 2, false},
    {936, "CP936", 2, false},      {949, "CP949", 2, false},      {950, "CP950", 2, false},
    {1250, "CP1250", 1, false},    {1251, "CP1251", 1, false},    {1252, "CP1252", 1, false},
    {1253, "CP1253", 1, false},    {1254, "CP1254", 1, false},    {1255, "CP1255", 1, false},
    {1256, "CP1256", 1, false},    {1257, "CP1257", 1, false},    {1258, "CP1258", 1, false},
    {1361, "JOHAB", 2, false},     {10000, "MACINTOSH", 1, false}, {20127, "ASCII", 1, false},
    {20866, "KOI8-R", 1, false},   {21866, "KOI8-U", 1, false},   {28591, "ISO-8859-1", 1, false},
    {28592, "ISO-8859-2", 1, false}, {28593, "ISO-8859-3", 1, false},
    {28594, "ISO-8859-4", 1, false}, {28595, "ISO-8859-5", 1, false},
    {28596, "ISO-8859-6", 1, false}, {28597, "ISO-8859-7", 1, false},
    {28598, "ISO-8859-8", 1, false}, {28599, "ISO-8859-9", 1, false},
    {28603, "ISO-8859-13", 1, false}, {28605, "ISO-8859-15", 1, false},
    {65001, "UTF-8", 4, false},
};
// clang-format on

// The glyphs DOS code pages show for the control bytes 0x01-0x1F; 0x7F is
// the house.
// clang-format off
const char16_t control_glyphs[32] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
// clang-format on

const HostCodepage* find(int codepage)
{
    if (codepage == 0)
        codepage = system_ansi_codepage();
    if (codepage == 1)
        codepage = system_oem_codepage();
    for (const HostCodepage& c : host_codepages)
        if (c.number == codepage)
            return &c;
    return nullptr;
}

// One open descriptor per direction, reused while the code page stays the
// same (tables are filled one byte per call).
class Converter {
public:
    // Opening a descriptor is costly next to converting one byte, so it is kept until another page
    // or direction is asked for, and closed here at the latest.
    ~Converter() { close(); }
    iconv_t get(const HostCodepage* cp, bool to_unicode)
    {
        // After a failed open cp_ is still null from close(), so the next call tries again and
        // does not take the bad descriptor for an open one.
        if (cp != cp_ || to_unicode != to_unicode_) {
            close();
            // The byte order is spelled out because plain "UTF-16" would make iconv write or
            // expect a byte order mark. The callers pack and unpack low byte first to match.
            cd_ = to_unicode ? iconv_open("UTF-16LE", cp->iconv_name) : iconv_open(cp->iconv_name, "UTF-16LE");
            if (cd_ == reinterpret_cast<iconv_t>(-1))
                return cd_;
            cp_ = cp;
            to_unicode_ = to_unicode;
        }
        // A previous call may have stopped in the middle of a sequence; without the reset its
        // leftover state would affect this text.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // reset shift state
        return cd_;
    }

private:
    void close()
    {
        if (cd_ != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd_);
        cd_ = reinterpret_cast<iconv_t>(-1);
        cp_ = nullptr;
    }
    iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
    const HostCodepage* cp_ = nullptr;
    bool to_unicode_ = false;
};

// Separate objects per direction let a caller alternate between decoding and encoding without
// reopening a descriptor each time.
Converter decoder, encoder;

}  // namespace

int system_ansi_codepage() { return 1252; }
int system_oem_codepage() { return 437; }

bool system_codepage_known(int codepage) { return find(codepage) != nullptr; }

int system_codepage_max_char_size(int codepage)
{
    const HostCodepage* cp = find(codepage);
    return cp ? cp->max_char_size : 0;
}

bool system_codepage_lead_byte(int codepage, unsigned char byte)
{
    // Unknown pages, single-byte pages and UTF-8 all answer false here.
    const HostCodepage* cp = find(codepage);
    if (!cp || cp->max_char_size != 2)
        return false;
    // In 932 the bytes 0xA0 to 0xDF do not start a pair: 0xB1 is a character of its own there,
    // while in 949 the same byte is a lead byte.
    if (cp->number == 932)
        return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    if (cp->number == 1361)
        return (byte >= 0x84 && byte <= 0xD3) || (byte >= 0xD8 && byte <= 0xF9);
    // Shared by the remaining two-byte pages of the table: 936, 949 and 950.
    return byte >= 0x81 && byte <= 0xFE;
}

int system_codepage_to_unicode(int codepage, unsigned flags, const char* in, int len, char16_t* out, int out_size)
{
    const HostCodepage* cp = find(codepage);
    if (!cp || len < 0 || out_size < 0)
        return -1;
    iconv_t cd = decoder.get(cp, true);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return -1;
    int written = 0;
    // Single point where units reach the output, so the size limit is checked for each of them. A
    // false result makes the whole call fail, though units already stored stay in out.
    auto put = [&](char16_t u) {
        if (written >= out_size)
            return false;
        out[written++] = u;
        return true;
    };
    const char* p = in;
    const char* end = in + len;
    // The glyph flag is ignored for pages not marked oem, which then convert their control bytes
    // as usual.
    bool glyphs = (flags & SYSCP_GLYPH_CHARS) && cp->oem;
    while (p < end) {
        unsigned char b = static_cast<unsigned char>(*p);
        // Byte 0 is left to iconv, so it stays a zero and does not become a glyph. For page 437
        // with the flag set, 0x01 gives U+263A and 0x7F gives U+2302.
        if (glyphs && b != 0 && (b < 0x20 || b == 0x7F)) {
            if (!put(b == 0x7F ? char16_t(0x2302) : control_glyphs[b]))
                return -1;
            ++p;
            continue;
        }
        // The glyph code pages are single-byte: one byte at a time lets the
        // check above see every control byte.
        char buf[64];
        char* src = const_cast<char*>(p);
        size_t src_left = glyphs ? 1 : static_cast<size_t>(end - p);
        char* dst = buf;
        // The buffer holds 32 units. Longer text makes iconv stop with E2BIG, which is no error
        // here: the loop goes round again from where src was left.
        size_t dst_left = sizeof buf;
        size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
        // errno is saved at once, and read only after a failure, since a successful call does not
        // clear it.
        int err = r == static_cast<size_t>(-1) ? errno : 0;
        // Units converted ahead of an error are delivered before the error is handled, so the
        // replacement character lands in its right place. Joining the bytes by hand makes the
        // result independent of the host's byte order.
        for (char* q = buf; q + 1 < dst; q += 2) {
            char16_t u = static_cast<char16_t>(static_cast<unsigned char>(q[0]) |
                                               (static_cast<unsigned char>(q[1]) << 8));
            if (!put(u))
                return -1;
        }
        if (err != 0 && err != E2BIG) {
            // src is at an invalid or incomplete sequence.
            if (flags & SYSCP_REJECT_INVALID)
                return -1;
            if (!put(0xFFFD))
                return -1;
            // Only one byte is skipped, so decoding resumes as early as possible: a lone lead byte
            // 0x81 at the end of 932 text gives a single U+FFFD.
            ++src;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
        p = src;
    }
    return written;
}

int system_unicode_to_codepage(int codepage, const char16_t* in, int len, char* out, int out_size,
                               const char* default_text, bool* used_default)
{
    if (used_default)
        *used_default = false;
    const HostCodepage* cp = find(codepage);
    if (!cp || len < 0 || out_size < 0)
        return -1;
    iconv_t cd = encoder.get(cp, false);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return -1;
    bool utf8 = cp->number == 65001;
    // Like the system: "?" unless told otherwise; UTF-8 writes U+FFFD.
    const char* substitute = utf8 ? "\xEF\xBF\xBD" : (default_text ? default_text : "?");
    // The input is laid out as UTF-16LE bytes, the form the encoder was opened for, whatever the
    // byte order of the host.
    std::string units;
    units.reserve(static_cast<size_t>(len) * 2);
    for (int i = 0; i < len; ++i) {
        units.push_back(static_cast<char>(in[i] & 0xFF));
        units.push_back(static_cast<char>(in[i] >> 8));
    }
    char* src = units.data();
    size_t src_left = units.size();
    char* dst = out;
    size_t dst_left = static_cast<size_t>(out_size);
    while (src_left > 0) {
        size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
        // Any result other than -1 means the whole input was taken; iconv stops early only with an
        // error.
        if (r != static_cast<size_t>(-1))
            break;
        // A full output fails the call as a whole, so a caller cannot take a truncated text for a
        // complete one.
        if (errno == E2BIG)
            return -1;
        // An unmappable unit, or an unpaired surrogate: substitute for one
        // unit (both halves of a valid pair iconv refused).
        size_t skip = 2;
        // Four bytes are needed to look at a pair, so a high surrogate at the very end counts as a
        // single unit. A character above U+FFFF sent to 1252 gives one "?", not two.
        if (src_left >= 4) {
            unsigned hi = static_cast<unsigned char>(src[0]) | (static_cast<unsigned char>(src[1]) << 8);
            unsigned lo = static_cast<unsigned char>(src[2]) | (static_cast<unsigned char>(src[3]) << 8);
            if (hi >= 0xD800 && hi < 0xDC00 && lo >= 0xDC00 && lo < 0xE000)
                skip = 4;
        }
        size_t n = std::strlen(substitute);
        // iconv did not write the substitute, so its room has to be checked here. U+20AC sent to
        // 437 with no default_text costs one byte, for "?".
        if (n > dst_left)
            return -1;
        std::memcpy(dst, substitute, n);
        dst += n;
        dst_left -= n;
        src += skip;
        src_left -= skip > src_left ? src_left : skip;
        // UTF-8 never reports a default, matching the Win32 build, where that call cannot return
        // one.
        if (used_default && !utf8)
            *used_default = true;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // The count is where dst ended up; no terminator is added.
    return static_cast<int>(dst - out);
}
