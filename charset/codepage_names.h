// Naming of line code pages: the built-in list offered in the
// configuration, and the translation between names and numbers.
//
// Code page numbers: 1-65535 are system code pages (65001 is UTF-8; 0 and 1
// stand for the system ANSI and OEM code pages where a conversion accepts
// them); CODEPAGE_BUILTIN + i is the built-in table of list entry i.
#pragma once

struct BuiltinCodepage;

constexpr int CODEPAGE_UTF8 = 65001;
constexpr int CODEPAGE_BUILTIN = 65536;
constexpr int CODEPAGE_FONT = -1;       // use the font's own encoding
constexpr int CODEPAGE_UNKNOWN = -2;    // a name nothing knows
constexpr int CODEPAGE_MULTIBYTE = -3;  // refused as a line code page

struct CodepageListEntry {
    const char* name;
    int codepage;                  // 0 when the entry is a built-in table
    const BuiltinCodepage* table;  // none for system code pages
};

constexpr int CODEPAGE_LIST_SIZE = 35;
extern const CodepageListEntry codepage_list[CODEPAGE_LIST_SIZE];

int codepage_from_name(const char* name);
// The name shown for a code page number; the text stays valid until the
// next call.
const char* codepage_display_name(int codepage);
// The name of list entry i, or none past the end (for enumerating).
const char* codepage_list_name(int i);
// The built-in table of a code page number, or none.
const BuiltinCodepage* codepage_builtin_table(int codepage);
