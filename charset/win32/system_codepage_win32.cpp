// System code-page conversions through the Win32 national-language calls.
#include <windows.h>

#include <vector>

#include "charset/system_codepage.h"

int system_ansi_codepage() { return static_cast<int>(GetACP()); }
int system_oem_codepage() { return static_cast<int>(GetOEMCP()); }

static UINT resolve(int codepage)
{
    if (codepage == 0)
        return GetACP();
    if (codepage == 1)
        return GetOEMCP();
    return static_cast<UINT>(codepage);
}

bool system_codepage_known(int codepage)
{
    // The range is checked before the cast to UINT: CODEPAGE_FONT (-1) would otherwise turn into a
    // huge unsigned number. The other functions go through this check before they call resolve().
    if (codepage < 0 || codepage > 65535)
        return false;
    return IsValidCodePage(resolve(codepage)) != 0;
}

int system_codepage_max_char_size(int codepage)
{
    if (!system_codepage_known(codepage))
        return 0;
    CPINFO info;
    if (!GetCPInfo(resolve(codepage), &info))
        return 0;
    return static_cast<int>(info.MaxCharSize);
}

bool system_codepage_lead_byte(int codepage, unsigned char byte)
{
    if (!system_codepage_known(codepage))
        return false;
    return IsDBCSLeadByteEx(resolve(codepage), byte) != 0;
}

int system_codepage_to_unicode(int codepage, unsigned flags, const char* in, int len, char16_t* out, int out_size)
{
    if (!system_codepage_known(codepage) || len < 0 || out_size < 0)
        return -1;
    // MultiByteToWideChar treats a length of 0 as an error, so empty input is answered here.
    if (len == 0)
        return 0;
    DWORD f = 0;
    if (flags & SYSCP_REJECT_INVALID)
        f |= MB_ERR_INVALID_CHARS;
    if (flags & SYSCP_GLYPH_CHARS)
        f |= MB_USEGLYPHCHARS;
    // wchar_t and char16_t are distinct types though both have 16 bits on Windows, so the units
    // pass through a buffer of the type the call expects.
    std::vector<wchar_t> buf(static_cast<size_t>(out_size) + 1);
    int n = MultiByteToWideChar(resolve(codepage), f, in, len, buf.data(), out_size);
    if (n <= 0)
        return -1;
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<char16_t>(buf[i]);
    return n;
}

int system_unicode_to_codepage(int codepage, const char16_t* in, int len, char* out, int out_size,
                               const char* default_text, bool* used_default)
{
    if (used_default)
        *used_default = false;
    if (!system_codepage_known(codepage) || len < 0 || out_size < 0)
        return -1;
    // As in the other direction, the call would report an empty text as a failure.
    if (len == 0)
        return 0;
    std::vector<wchar_t> buf(in, in + len);
    UINT cp = resolve(codepage);
    BOOL defaulted = FALSE;
    // UTF-8 refuses both default-character arguments.
    bool utf8 = cp == CP_UTF8;
    // With a null default_text the system's own default character is used. For UTF-8 defaulted is
    // not passed and keeps its FALSE, so *used_default ends up false.
    int n = WideCharToMultiByte(cp, 0, buf.data(), len, out, out_size, utf8 ? nullptr : default_text,
                                utf8 ? nullptr : &defaulted);
    if (n <= 0)
        return -1;
    if (used_default)
        *used_default = defaulted != 0;
    return n;
}
