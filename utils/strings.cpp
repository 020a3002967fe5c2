#include "utils/strings.h"

#include <cstdio>
#include <cstring>

#include "utils/mem.h"

char* copy_string(const char* text)
{
    if (!text)
        return nullptr;
    size_t len = std::strlen(text);
    char* out = static_cast<char*>(mem_alloc(len + 1, 1));
    std::memcpy(out, text, len + 1);
    return out;
}

char* concat_strings(const char* first, ...)
{
    // Measure first so that exactly one block is allocated.
    size_t total = 0;
    va_list ap;
    va_start(ap, first);
    for (const char* s = first; s; s = va_arg(ap, const char*))
        total += std::strlen(s);
    va_end(ap);

    char* out = static_cast<char*>(mem_alloc(total + 1, 1));
    char* p = out;
    va_start(ap, first);
    for (const char* s = first; s; s = va_arg(ap, const char*)) {
        size_t len = std::strlen(s);
        std::memcpy(p, s, len);
        p += len;
    }
    va_end(ap);
    *p = '\0';
    return out;
}

std::string vformat(const char* format, va_list args)
{
    // The buffer's size is the room vsnprintf may fill, terminator included.
    std::string buf(512, '\0');
    // A formatter that cannot report the length it needs is given more
    // room in steps; one that keeps failing has met an error that room
    // will not cure, so it ends with an empty text rather than looping.
    constexpr size_t kGiveUp = 1 << 20;
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        int n = std::vsnprintf(buf.data(), buf.size(), format, copy);
        va_end(copy);
        if (n < 0) {
            if (buf.size() >= kGiveUp)
                return {};
            buf.resize(buf.size() + 512);
        } else if (size_t(n) >= buf.size()) {
            buf.resize(size_t(n) + 1);
        } else {
            buf.resize(size_t(n));
            return buf;
        }
    }
}

char* format_string_va(const char* format, va_list args)
{
    std::string text = vformat(format, args);
    char* out = static_cast<char*>(mem_alloc(text.size() + 1, 1));
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

char* format_string(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    char* out = format_string_va(format, ap);
    va_end(ap);
    return out;
}

void base64_encode_group(const unsigned char* data, int n, char* out)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    uint32_t word = uint32_t(data[0]) << 16;
    if (n > 1)
        word |= uint32_t(data[1]) << 8;
    if (n > 2)
        word |= data[2];
    out[0] = alphabet[(word >> 18) & 0x3F];
    out[1] = alphabet[(word >> 12) & 0x3F];
    out[2] = n > 1 ? alphabet[(word >> 6) & 0x3F] : '=';
    out[3] = n > 2 ? alphabet[word & 0x3F] : '=';
}

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace

uint32_t parse_size(const char* text)
{
    const char* p = text;
    while (is_space(*p))
        p++;
    uint32_t value = 0;
    while (*p >= '0' && *p <= '9')
        value = value * 10 + uint32_t(*p++ - '0');
    if (!*p)
        return value;
    while (is_space(*p))
        p++;
    switch (*p) {
    case 'k':
    case 'K':
        return value << 10;
    case 'm':
    case 'M':
        return value << 20;
    case 'g':
    case 'G':
        return value << 30;
    default:
        return value;
    }
}

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

namespace {

// "^<number>": decimal, 0x hexadecimal or leading-0 octal, optional sign.
int parse_bracketed(const char* p, const char** next)
{
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    unsigned base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    uint32_t value = 0;
    const char* digits = p;
    // A non-digit's -1 is above every base as unsigned.
    while (unsigned(hex_digit_value(*p)) < base)
        value = value * base + uint32_t(hex_digit_value(*p++));
    if (p == digits || *p != '>') {
        *next = nullptr;
        return 0;
    }
    *next = p + 1;
    if (negative)
        value = 0u - value;
    return int(value & 0xFF);
}
}  // namespace

int parse_control_char(const char* text, const char** next)
{
    *next = nullptr;
    if (text[0] != '^')
        return 0;
    unsigned char c = static_cast<unsigned char>(text[1]);
    if (c >= 'a' && c <= 'z') {
        *next = text + 2;
        return c - 0x60;
    }
    if ((c >= 0x40 && c <= 0x5F) || c == '?' || c >= 0x80) {
        *next = text + 2;
        return c ^ 0x40;
    }
    if (c == '~') {
        *next = text + 2;
        return '^';
    }
    if (c == '<')
        return parse_bracketed(text + 2, next);
    return 0;
}

namespace {
// One pattern element (literal, escape, '?', or class) at *pp against the
// text character t (0 when the text has ended). Returns 1 match, 0
// mismatch, negative for a malformed pattern; advances *pp past the
// element. The element is parsed before the text end is looked at, so a
// malformed pattern is reported whatever the text.
int match_element(const char** pp, unsigned char t)
{
    const char* p = *pp;
    int result;
    if (*p == '?') {
        p++;
        result = t != 0;
    } else if (*p == '\\') {
        p++;
        if (!*p)
            return -1;
        result = t != 0 && static_cast<unsigned char>(*p) == t;
        p++;
    } else if (*p == '[') {
        p++;
        bool invert = false;
        if (*p == '^') {
            invert = true;
            p++;
        }
        bool member = false;
        while (*p != ']') {
            if (*p == '\\')
                p++;
            if (!*p)
                return -2;
            unsigned char lo = static_cast<unsigned char>(*p++);
            unsigned char hi = lo;
            if (*p == '-') {
                p++;
                if (*p == ']')
                    return -3;
                if (*p == '\\')
                    p++;
                if (!*p)
                    return -2;
                hi = static_cast<unsigned char>(*p++);
                if (lo > hi) {
                    unsigned char swap = lo;
                    lo = hi;
                    hi = swap;
                }
            }
            if (t >= lo && t <= hi)
                member = true;
        }
        p++;
        result = t != 0 && member != invert;
    } else {
        result = t != 0 && static_cast<unsigned char>(*p) == t;
        p++;
    }
    *pp = p;
    return result;
}

// Matches the fragment at *pp (up to the next '*' or the end) at the start
// of *tp; on a match advances both.
int match_fragment(const char** pp, const char** tp)
{
    const char* p = *pp;
    const char* t = *tp;
    while (*p && *p != '*') {
        int r = match_element(&p, static_cast<unsigned char>(*t));
        if (r <= 0)
            return r;
        t++;
    }
    *pp = p;
    *tp = t;
    return 1;
}
}  // namespace

int wildcard_match(const char* pattern, const char* text)
{
    const char* p = pattern;
    const char* t = text;
    const char* text_end = text + std::strlen(text);

    if (*p != '*') {
        int r = match_fragment(&p, &t);
        if (r <= 0)
            return r;
    }
    while (*p) {
        while (*p == '*')
            p++;
        if (!*p)
            return 1;
        for (;;) {
            const char* pp = p;
            const char* tt = t;
            int r = match_fragment(&pp, &tt);
            if (r < 0)
                return r;
            if (r == 1) {
                if (!*pp && *tt) {
                    // The last fragment has to sit at the very end of
                    // the text; every element takes one character.
                    const char* at_end = text_end - (tt - t);
                    pp = p;
                    return match_fragment(&pp, &at_end);
                }
                p = pp;
                t = tt;
                break;
            }
            if (!*t)
                return 0;
            t++;
        }
    }
    return *t ? 0 : 1;
}
