/*
 * Turns code page names into numbers and numbers back into names, around one ordered list. A name
 * is first matched loosely against the list; when that yields nothing usable it is read as a plain
 * number, and the outcome is checked against the system's own conversions. An entry with a
 * built-in table is numbered by its position, so reordering the list changes what such numbers
 * mean. The order also decides which entry wins when a name fits several.
 */
#include "charset/codepage_names.h"

#include <cstdio>
#include <cstring>

#include "charset/builtin_codepages.h"
#include "charset/system_codepage.h"

// clang-format off
const CodepageListEntry codepage_list[CODEPAGE_LIST_SIZE] = {
    {"ISO-8859-1:1998 (Latin-1, West Europe)", 0, &builtin_iso8859_1},
    {"ISO-8859-2:1999 (Latin-2, East Europe)", 0, &builtin_iso8859_2},
    {"ISO-8859-3:1999 (Latin-3, South Europe)", 0, &builtin_iso8859_3},
    {"ISO-8859-4:1998 (Latin-4, North Europe)", 0, &builtin_iso8859_4},
    {"ISO-8859-5:1999 (Latin/Cyrillic)", 0, &builtin_iso8859_5},
    {"ISO-8859-6:1999 (Latin/Arabic)", 0, &builtin_iso8859_6},
    {"ISO-8859-7:1987 (Latin/Greek)", 0, &builtin_iso8859_7},
    {"ISO-8859-8:1999 (Latin/Hebrew)", 0, &builtin_iso8859_8},
    {"ISO-8859-9:1999 (Latin-5, Turkish)", 0, &builtin_iso8859_9},
    {"ISO-8859-10:1998 (Latin-6, Nordic)", 0, &builtin_iso8859_10},
    {"ISO-8859-11:2001 (Latin/Thai)", 0, &builtin_iso8859_11},
    {"ISO-8859-13:1998 (Latin-7, Baltic)", 0, &builtin_iso8859_13},
    {"ISO-8859-14:1998 (Latin-8, Celtic)", 0, &builtin_iso8859_14},
    {"ISO-8859-15:1999 (Latin-9, \"euro\")", 0, &builtin_iso8859_15},
    {"ISO-8859-16:2001 (Latin-10, Balkan)", 0, &builtin_iso8859_16},
    {"UTF-8", CODEPAGE_UTF8, nullptr},
    {"KOI8-U", 0, &builtin_koi8_u},
    {"KOI8-R", 20866, nullptr},
    {"HP-ROMAN8", 0, &builtin_hp_roman8},
    {"VSCII", 0, &builtin_vscii},
    {"DEC-MCS", 0, &builtin_dec_mcs},
    {"Win1250 (Central European)", 1250, nullptr},
    {"Win1251 (Cyrillic)", 1251, nullptr},
    {"Win1252 (Western)", 1252, nullptr},
    {"Win1253 (Greek)", 1253, nullptr},
    {"Win1254 (Turkish)", 1254, nullptr},
    {"Win1255 (Hebrew)", 1255, nullptr},
    {"Win1256 (Arabic)", 1256, nullptr},
    {"Win1257 (Baltic)", 1257, nullptr},
    {"Win1258 (Vietnamese)", 1258, nullptr},
    {"CP437", 437, nullptr},
    {"CP620 (Mazovia)", 0, &builtin_mazovia},
    {"CP819", 28591, nullptr},
    {"CP878", 20866, nullptr},
    {"Use font encoding", CODEPAGE_FONT, nullptr},
};
// clang-format on

namespace {

bool significant(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':';
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `name`, ignoring punctuation, spaces and case, is a prefix of
// `entry`.
bool name_matches(const char* name, const char* entry)
{
    // Ignored characters are skipped on both sides before each comparison, so "iso 8859 2" and
    // "ISO-8859-2" reach the same entry. The colon does count, which lets "ISO-8859-1:" fit
    // Latin-1 but not ISO-8859-10.
    for (;;) {
        while (*name && !significant(*name))
            ++name;
        while (*entry && !significant(*entry))
            ++entry;
        // The end of the name is tested before the end of the entry, so a name that finishes
        // together with its entry, such as "UTF-8", still matches.
        if (!*name)
            return true;
        if (!*entry || lower(*name) != lower(*entry))
            return false;
        ++name;
        ++entry;
    }
}

bool skip_prefix(const char*& s, const char* prefix)
{
    size_t n = std::strlen(prefix);
    // Only the text is folded to lower case, so the prefix must be passed in lower case. A text
    // shorter than the prefix fails at its terminator, and s moves only after a full match.
    for (size_t i = 0; i < n; ++i)
        if (lower(s[i]) != prefix[i])
            return false;
    s += n;
    return true;
}

// The default line code page for systems whose ANSI code page has a
// standard 8-bit counterpart.
const char* default_name_for_ansi(int ansi)
{
    switch (ansi) {
    case 1250:
        return "ISO-8859-2";
    case 1251:
        return "KOI8-U";
    case 1252:
        return "ISO-8859-1";
    case 1253:
        return "ISO-8859-7";
    case 1254:
        return "ISO-8859-9";
    case 1255:
        return "ISO-8859-8";
    case 1256:
        return "ISO-8859-6";
    case 1257:
        return "ISO-8859-13";
    default:
        return "";
    }
}

}  // namespace

int codepage_from_name(const char* name)
{
    if (!name)
        name = "";
    // An empty name takes the default for the system: with ANSI code page 1252 it becomes
    // "ISO-8859-1", which is list entry 0 and so gives 65536. A name still empty after this step
    // selects the font's encoding.
    if (!*name)
        name = default_name_for_ansi(system_ansi_codepage());
    if (!*name)
        return CODEPAGE_FONT;

    int codepage = CODEPAGE_UNKNOWN;
    bool found = false;
    // The first fitting entry wins: "ISO-8859-1" is also a prefix of ISO-8859-10 and its
    // neighbours, but Latin-1 stands before them.
    for (int i = 0; i < CODEPAGE_LIST_SIZE && !found; ++i) {
        const CodepageListEntry& e = codepage_list[i];
        if (!name_matches(name, e.name))
            continue;
        if (e.table)
            return CODEPAGE_BUILTIN + i;
        if (e.codepage == CODEPAGE_UTF8 || e.codepage == CODEPAGE_FONT)
            return e.codepage;
        // A system entry counts only if the system can convert it; otherwise the search goes on,
        // and the numeric reading below still gets its turn.
        if (system_codepage_known(e.codepage)) {
            codepage = e.codepage;
            found = true;
        }
    }

    if (!found) {
        const char* p = name;
        // Both prefixes are optional, so "cp850", "IBM850" and "850" all give 850.
        skip_prefix(p, "cp");
        skip_prefix(p, "ibm");
        if (*p) {
            long value = 0;
            const char* q = p;
            // Stopping once the value passes 65535 keeps a long run of digits from overflowing.
            // The separate check below covers the whole text, so "850x" is refused.
            while (*q >= '0' && *q <= '9' && value <= 65535)
                value = value * 10 + (*q++ - '0');
            bool digits_only = true;
            for (const char* r = p; *r; ++r)
                if (*r < '0' || *r > '9')
                    digits_only = false;
            if (digits_only) {
                found = true;
                if (value > 65535)
                    codepage = CODEPAGE_UNKNOWN;
                else if (value == 0)
                    codepage = system_ansi_codepage();
                else if (value == 1)
                    codepage = system_oem_codepage();
                else
                    codepage = static_cast<int>(value);
            }
        }
    }
    if (!found)
        return CODEPAGE_UNKNOWN;

    // By now 0 and 1 have been replaced by the real ANSI and OEM numbers. UTF-8 is exempt from the
    // size test, while a known two-byte page such as 932 gives CODEPAGE_MULTIBYTE.
    if (codepage > 0 && codepage != CODEPAGE_UTF8 && codepage < CODEPAGE_BUILTIN) {
        if (!system_codepage_known(codepage))
            return CODEPAGE_UNKNOWN;
        if (system_codepage_max_char_size(codepage) > 1)
            return CODEPAGE_MULTIBYTE;
    }
    return codepage;
}

const BuiltinCodepage* codepage_builtin_table(int codepage)
{
    // Entries for system code pages give null too: 65536 + 17 is the KOI8-R entry, which has no
    // table.
    int i = codepage - CODEPAGE_BUILTIN;
    if (i < 0 || i >= CODEPAGE_LIST_SIZE)
        return nullptr;
    return codepage_list[i].table;
}

const char* codepage_display_name(int codepage)
{
    // One buffer serves every call, so each result overwrites the previous one. Clearing it first
    // makes an unrecognised number give an empty text.
    static char buffer[64];
    buffer[0] = '\0';
    if (codepage == CODEPAGE_FONT) {
        // Relies on the font entry staying last in the list.
        std::snprintf(buffer, sizeof buffer, "%s", codepage_list[CODEPAGE_LIST_SIZE - 1].name);
    } else if (codepage >= 1 && codepage < CODEPAGE_BUILTIN) {
        const char* name = nullptr;
        // The first entry with the number names it, so 20866 shows as "KOI8-R" and not "CP878". A
        // number without an entry is formatted, as in "CP850" or "CP037".
        for (const CodepageListEntry& e : codepage_list)
            if (!e.table && e.codepage == codepage) {
                name = e.name;
                break;
            }
        if (name)
            std::snprintf(buffer, sizeof buffer, "%s", name);
        else
            std::snprintf(buffer, sizeof buffer, "CP%03d", codepage);
    } else if (const BuiltinCodepage* table = codepage_builtin_table(codepage)) {
        for (const CodepageListEntry& e : codepage_list)
            if (e.table == table) {
                std::snprintf(buffer, sizeof buffer, "%s", e.name);
                break;
            }
    }
    return buffer;
}

const char* codepage_list_name(int i)
{
    if (i < 0 || i >= CODEPAGE_LIST_SIZE)
        return nullptr;
    return codepage_list[i].name;
}
