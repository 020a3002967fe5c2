// String construction and a few small parsers and encoders. Every char*
// returned is a new block from mem_alloc that the caller frees with
// mem_free (or holds in a MemString).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

// A copy of text; none for none.
char* copy_string(const char* text);

// The concatenation of the texts given, ended by a none argument.
char* concat_strings(const char* first, ...) __attribute__((sentinel));

// printf-style formatting into a new string of whatever length it needs.
char* format_string(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
char* format_string_va(const char* format, va_list args) __attribute__((format(gnu_printf, 1, 0)));
// The same as a std::string; args is left for the caller to end.
std::string vformat(const char* format, va_list args) __attribute__((format(gnu_printf, 1, 0)));

// Writes exactly four base64 characters for n (1, 2 or 3) bytes of data,
// padded with '=' for n below 3. No terminator is written.
void base64_encode_group(const unsigned char* data, int n, char* out);

// The value of a hexadecimal digit of either case, or -1 for any other
// character.
int hex_digit_value(char c);

// A decimal number with an optional k/M/G suffix (binary multiples),
// leading white space skipped, in unsigned 32-bit arithmetic.
uint32_t parse_size(const char* text);

// Reads one caret notation ("^A", "^?", "^~", "^<27>", "^<0x1b>") at the
// start of text. Returns the byte it stands for and sets *next just after
// it; for anything else returns 0 and sets *next to none.
int parse_control_char(const char* text, const char** next);

// 1 when the whole text matches pattern ('*', '?', '[...]' classes with
// ranges and '^' inversion, '\' escapes), 0 when it does not; negative for
// a malformed pattern: -1 a trailing backslash, -2 an unclosed class, -3 a
// range missing its upper end.
int wildcard_match(const char* pattern, const char* text);
