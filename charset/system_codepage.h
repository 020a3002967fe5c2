// The operating system's own code-page conversions. On Windows these are
// the system calls; the host build answers from glibc's iconv for the
// Windows code page numbers it has an equivalent for, and pretends to be
// a Western system (ANSI 1252, OEM 437).
#pragma once

enum : unsigned {
    SYSCP_REJECT_INVALID = 1,  // fail instead of substituting a character
    SYSCP_GLYPH_CHARS = 2,     // control positions give their glyph characters
};

int system_ansi_codepage();
int system_oem_codepage();
// Whether the system can convert this code page (0 and 1 are the ANSI and
// OEM code pages).
bool system_codepage_known(int codepage);
// Longest character in bytes, 0 for an unknown code page.
int system_codepage_max_char_size(int codepage);
bool system_codepage_lead_byte(int codepage, unsigned char byte);

// Returns the units written, or -1 when the conversion failed (unknown code
// page, invalid input with SYSCP_REJECT_INVALID, output too small).
int system_codepage_to_unicode(int codepage, unsigned flags, const char* in, int len, char16_t* out, int out_size);
// Returns the bytes written, or -1 on failure. Characters the code page
// lacks become default_text (the system's own default when none) and set
// *used_default. UTF-8 ignores default_text.
int system_unicode_to_codepage(int codepage, const char16_t* in, int len, char* out, int out_size,
                               const char* default_text, bool* used_default);
