/*
 * Builds the tables that turn line bytes into Unicode or straight into font glyph positions, and
 * converts text between code pages and UTF-16. build_charset_tables first fills a CharsetTables
 * with plain Unicode values, derives the reverse and control tables from them, and then overwrites
 * entries with direct glyph codes, so the order of its steps matters. default_charset_tables gives
 * shared tables that stay in Unicode, with no font involved. The conversion functions at the end
 * use a reverse table where there is one and the system's converter otherwise.
 */
#include "charset/charset_tables.h"

#include <cstring>
#include <vector>

#include "charset/builtin_codepages.h"
#include "charset/codepage_names.h"
#include "charset/line_drawing.h"
#include "charset/system_codepage.h"
#include "config/session_config.h"

namespace {

// Plain ASCII look-alikes for characters a font may lack.
const char poorman_latin1[] =  // U+00A0-U+00FF
    " !cL.Y|S\"Ca<--R~o+23'u|.,1o>///?AAAAAAACEEEEIIIIDNOOOOOxOUUUUYPBaaaaaaaceeeeiiiionooooo/ouuuuypy";
const char poorman_drawing[] = "*#****o~**+++++-----++++|****L.";  // bytes 0x60-0x7E
const char poorman_sco[] =                                         // bytes 0x80-0xFF
    "CueaaaaceeeiiiAAE**ooouuyOUc$YPsaiounNao?++**!<>###||||++||++++++--|-+||++--|-+----++++++++##||#aBTPEsyt******EN=+><++-=... n2* ";
// The sizes count the closing NUL: 96, 31 and 128 look-alikes. The strings are indexed by
// position, so one character lost or added would shift all that follow it.
static_assert(sizeof poorman_latin1 == 97 && sizeof poorman_drawing == 32 && sizeof poorman_sco == 129);

// Points each entry that the font can show at the font's glyph: the font
// table is searched from position 32 round to 31, so printable positions
// win over control positions holding the same character.
void link_font(char16_t* table, const char16_t* font, char16_t base)
{
    for (int i = 0; i < 256; ++i) {
        // An entry already linked is left alone, so when several fonts are linked in turn the
        // first one to have the character keeps it.
        if (charset_is_direct_font(table[i]))
            continue;
        for (int k = 0; k < 256; ++k) {
            int p = (k + 32) & 0xFF;
            if (font[p] == table[i]) {
                table[i] = static_cast<char16_t>(base + p);
                break;
            }
        }
    }
}

// Inverts line_to_unicode into pages of 256 bytes, picked by the high byte of the character and
// allocated on first use. It needs real Unicode values, so it has to run before link_font replaces
// them with glyph codes.
void build_reverse_table(CharsetTables& t)
{
    t.unicode_to_line = std::make_unique<ReverseTable>();
    for (int i = 0; i < 256; ++i) {
        char16_t v = t.line_to_unicode[i];
        // U+FFFD marks bytes the code page leaves undefined: none of them
        // stands for the replacement character.
        if (charset_is_cset_value(v) || charset_is_direct_font(v) || v == 0xFFFD)
            continue;
        std::unique_ptr<ReversePage>& page = (*t.unicode_to_line)[v >> 8];
        if (!page)
            page = std::make_unique<ReversePage>(ReversePage{});
        unsigned char& slot = (*page)[v & 0xFF];
        // Zero means no byte for this character. When two bytes map to the same character, the
        // lower one is kept.
        if (!slot)
            slot = static_cast<unsigned char>(i);
    }
}

// DEC special graphics over the line's own characters; 0x5F shows blank.
void fill_drawing_table(CharsetTables& t)
{
    std::memcpy(t.drawing_to_unicode, t.line_to_unicode, sizeof t.drawing_to_unicode);
    std::memcpy(t.drawing_to_unicode + 0x60, line_drawing_characters, sizeof line_drawing_characters);
    t.drawing_to_unicode[0x5F] = u' ';
}

// Marks the bytes that act as controls, judged by the character they map to and not by the byte:
// 0x85 is a control in ISO-8859-1, where it is U+0085, but not in a page that has a printable
// character there. 0xFF means not a control.
void fill_control_codes(CharsetTables& t)
{
    for (int i = 0; i < 256; ++i) {
        char16_t v = t.line_to_unicode[i];
        t.control_codes[i] = (v < 0x20 || (v >= 0x7F && v <= 0x9F)) ? static_cast<unsigned char>(i) : 0xFF;
    }
}

// Code pages 0 and 1 stand for the system's ANSI and OEM pages; other numbers pass through
// unchanged.
int resolve_system(int codepage)
{
    if (codepage == 0)
        return system_ansi_codepage();
    if (codepage == 1)
        return system_oem_codepage();
    return codepage;
}

}  // namespace

// Fills table with the character for each single byte of codepage. With CP_TABLE_FONT_LOW just the
// first 128 entries are written, and the caller must fill the rest.
void fill_codepage_table(int codepage, char16_t* table, int kind)
{
    int count = kind == CP_TABLE_FONT_LOW ? 128 : 256;
    codepage = resolve_system(codepage);
    // A list entry that names a system code page rather than a table.
    if (codepage >= CODEPAGE_BUILTIN && codepage - CODEPAGE_BUILTIN < CODEPAGE_LIST_SIZE &&
        !codepage_builtin_table(codepage))
        codepage = codepage_list[codepage - CODEPAGE_BUILTIN].codepage;
    if (codepage == CODEPAGE_UTF8) {
        for (int i = 0; i < count; ++i)
            table[i] = static_cast<char16_t>(i);
        return;
    }
    if (const BuiltinCodepage* b = codepage_builtin_table(codepage)) {
        // A built-in table describes the top of the range, and bytes below it map to themselves.
        // With a size of 96, first is 160, so values[0] belongs to byte 0xA0.
        int first = 256 - b->size;
        for (int i = 0; i < count; ++i)
            table[i] = i < first ? static_cast<char16_t>(i) : b->values[i - first];
        return;
    }
    unsigned flags = SYSCP_REJECT_INVALID;
    if (kind != CP_TABLE_LINE)
        flags |= SYSCP_GLYPH_CHARS;
    for (int i = 0; i < count; ++i) {
        char byte = static_cast<char>(i);
        char16_t out[4];
        int n = system_codepage_to_unicode(codepage, flags, &byte, 1, out, 4);
        // A byte that does not convert to exactly one UTF-16 unit by itself becomes U+FFFD, which
        // build_reverse_table then skips.
        table[i] = n == 1 ? out[0] : char16_t(0xFFFD);
    }
}

// The caller must set t.font_cp and t.font_is_multibyte beforehand; both may be corrected here. A
// font_cp of zero or less is treated as a font of unknown code page.
void build_charset_tables(const char* line_codepage, int vt_mode, CharsetTables& t)
{
    t.line_cp = codepage_from_name(line_codepage);
    if (t.font_cp <= 0) {
        t.font_cp = 0;
        t.font_is_multibyte = false;
    }
    if (vt_mode == FONT_VT_OEM_ONLY) {
        t.font_cp = 437;
        t.font_is_multibyte = false;
        // The font page has just been forced to 437, so an unset line page takes the system's ANSI
        // page here instead of following the font as it does below.
        if (t.line_cp <= 0)
            t.line_cp = system_ansi_codepage();
    } else if (t.line_cp <= 0) {
        t.line_cp = t.font_cp;
    }

    if (t.font_is_multibyte || t.font_cp == 0) {
        fill_codepage_table(t.font_cp, t.font_to_unicode, CP_TABLE_FONT_LOW);
        // What the upper half of such a font shows is not known as single characters, so these
        // positions hold direct codes, which link_font does not match against Unicode entries.
        for (int i = 128; i < 256; ++i)
            t.font_to_unicode[i] = static_cast<char16_t>(DIRECT_FONT + i);
    } else {
        fill_codepage_table(t.font_cp, t.font_to_unicode, CP_TABLE_FONT);
        // Positions the glyph of which is not trusted to be a character.
        if (t.font_cp == 437)
            t.font_to_unicode[0] = t.font_to_unicode[255] = 0xFFFF;
    }
    // The glyphs from position 1 up are taken to be the line-drawing characters, which lets
    // link_font find them there.
    if (vt_mode == FONT_VT_XWINDOWS)
        std::memcpy(t.font_to_unicode + 1, line_drawing_characters, sizeof line_drawing_characters);

    fill_codepage_table(1, t.oem_to_unicode, CP_TABLE_FONT);

    bool oem_font_in_use = vt_mode == FONT_VT_XWINDOWS || vt_mode == FONT_VT_OEM_ANSI;
    if (oem_font_in_use)
        std::memcpy(t.sco_to_unicode, t.oem_to_unicode, sizeof t.sco_to_unicode);
    else
        fill_codepage_table(437, t.sco_to_unicode, CP_TABLE_FONT);

    // Line and font share a page that cannot or need not go through Unicode: each byte selects the
    // glyph at its own position, while 0-31 and 127 stay as control characters.
    bool direct = t.line_cp == t.font_cp && (t.font_is_multibyte || vt_mode == FONT_VT_POORMAN || t.font_cp == 0);
    if (direct) {
        for (int i = 0; i < 256; ++i)
            t.line_to_unicode[i] = (i < 32 || i == 127) ? static_cast<char16_t>(i)
                                                        : static_cast<char16_t>(DIRECT_FONT + i);
    } else {
        fill_codepage_table(t.line_cp, t.line_to_unicode, CP_TABLE_LINE);
    }

    fill_drawing_table(t);

    // With UTF-8 the terminal decodes and the line discipline encodes by
    // itself: a byte-per-character reverse table would be wrong there.
    t.unicode_to_line.reset();
    if (!direct && t.line_cp != CODEPAGE_UTF8)
        build_reverse_table(t);

    // Must come before the linking below, since it recognises controls by their Unicode values.
    fill_control_codes(t);

    // The order sets the preference: the SCO set takes its glyphs from the OEM font first, while
    // the line and drawing sets try the main font and turn to the OEM font for what remains.
    if (oem_font_in_use)
        link_font(t.sco_to_unicode, t.oem_to_unicode, DIRECT_OEM);
    link_font(t.line_to_unicode, t.font_to_unicode, DIRECT_FONT);
    link_font(t.sco_to_unicode, t.font_to_unicode, DIRECT_FONT);
    link_font(t.drawing_to_unicode, t.font_to_unicode, DIRECT_FONT);
    if (oem_font_in_use) {
        link_font(t.line_to_unicode, t.oem_to_unicode, DIRECT_OEM);
        link_font(t.drawing_to_unicode, t.oem_to_unicode, DIRECT_OEM);
    }

    // A double-byte font usually puts the currency sign at the backslash.
    if (t.font_is_multibyte && t.font_cp != t.line_cp)
        t.line_to_unicode[0x5C] = DIRECT_OEM + 0x5C;

    // Characters still without a glyph get an ASCII look-alike. The Latin-1 string is indexed by
    // character, not by byte: U+00E9 gives index 0x49, an "e".
    if (vt_mode != FONT_VT_UNICODE) {
        for (int i = 0xA0; i < 0x100; ++i) {
            char16_t v = t.line_to_unicode[i];
            if (!charset_is_direct_font(v) && v >= 0xA0 && v <= 0xFF)
                t.line_to_unicode[i] = static_cast<char16_t>(DIRECT_FONT + poorman_latin1[v - 0xA0]);
        }
        // In poor man's mode lines are always drawn with + - |, even where
        // the font has box-drawing glyphs.
        for (int i = 0x60; i < 0x7F; ++i)
            if (vt_mode == FONT_VT_POORMAN || !charset_is_direct_font(t.drawing_to_unicode[i]))
                t.drawing_to_unicode[i] = static_cast<char16_t>(DIRECT_FONT + poorman_drawing[i - 0x60]);
        // Here the look-alike is chosen by byte position, so it does not depend on which character
        // the entry holds.
        for (int i = 0x80; i < 0x100; ++i)
            if (!charset_is_direct_font(t.sco_to_unicode[i]))
                t.sco_to_unicode[i] = static_cast<char16_t>(DIRECT_FONT + poorman_sco[i - 0x80]);
    }
}

void build_charset_tables(const SessionConfig& config, CharsetTables& tables)
{
    build_charset_tables(config.LineCodePage.c_str(), config.FontVTMode, tables);
}

namespace {

// Builds tables for use without a font: nothing is linked, so the entries stay Unicode, and
// font_to_unicode and oem_to_unicode are not filled in.
CharsetTables make_default_tables(int line_cp)
{
    CharsetTables t;
    t.line_cp = line_cp;
    fill_codepage_table(line_cp, t.line_to_unicode, CP_TABLE_LINE);
    fill_drawing_table(t);
    fill_codepage_table(437, t.sco_to_unicode, CP_TABLE_FONT);
    // Position 0 of the set draws as a blank: a NUL is no character to show.
    t.sco_to_unicode[0] = u' ';
    if (line_cp != CODEPAGE_UTF8)
        build_reverse_table(t);
    fill_control_codes(t);
    return t;
}

}  // namespace

const CharsetTables& default_charset_tables(bool line_utf8)
{
    // Both tables are built on the first call, whichever is asked for, and live until the program
    // ends, so callers may keep the reference.
    static const CharsetTables latin1 = make_default_tables(codepage_from_name("ISO-8859-1"));
    static const CharsetTables utf8 = make_default_tables(CODEPAGE_UTF8);
    return line_utf8 ? utf8 : latin1;
}

// Returns the number of bytes written, or 0 for unusable arguments or a failed system conversion.
// A negative count means NUL-terminated text, and the NUL is then converted as well. Output that
// does not fit is cut off without an error.
int unicode_to_codepage(int codepage, const char16_t* text, int count, char* output, int output_size,
                        const char* default_text, bool* used_default, const CharsetTables* tables)
{
    if (used_default)
        *used_default = false;
    if (!text || !output || output_size <= 0)
        return 0;
    if (count < 0) {
        count = 0;
        while (text[count])
            ++count;
        ++count;  // the terminator too
    }

    const ReverseTable* reverse = nullptr;
    std::unique_ptr<ReverseTable> own;
    // The ready-made reverse table serves only its own line page. For another built-in page a
    // temporary one is built on every call, and own keeps it alive after scratch is gone.
    if (tables && codepage == tables->line_cp && tables->unicode_to_line) {
        reverse = tables->unicode_to_line.get();
    } else if (codepage_builtin_table(codepage)) {
        // The system knows nothing of the built-in tables.
        CharsetTables scratch;
        fill_codepage_table(codepage, scratch.line_to_unicode, CP_TABLE_LINE);
        build_reverse_table(scratch);
        own = std::move(scratch.unicode_to_line);
        reverse = own.get();
    }

    if (!reverse) {
        int n = system_unicode_to_codepage(codepage, text, count, output, output_size, default_text, used_default);
        return n < 0 ? 0 : n;
    }

    const char* substitute = default_text ? default_text : ".";
    int written = 0;
    for (int i = 0; i < count; ++i) {
        char16_t u = text[i];
        unsigned char byte = 0;
        // ASCII is copied without a lookup. Each UTF-16 unit is handled by itself, so a surrogate
        // pair absent from the table produces the substitute twice.
        if (u <= 0x7F) {
            byte = static_cast<unsigned char>(u);
        } else if (const ReversePage* page = (*reverse)[u >> 8].get()) {
            byte = (*page)[u & 0xFF];
        }
        // A byte of 0 means not found, except for U+0000 itself, which is written as a real NUL.
        if (byte || u == 0) {
            if (written >= output_size)
                break;
            output[written++] = static_cast<char>(byte);
            continue;
        }
        if (used_default)
            *used_default = true;
        // The substitute may be several characters long and is cut short when the output fills; an
        // empty one drops the character but still sets used_default.
        for (const char* s = substitute; *s && written < output_size; ++s)
            output[written++] = *s;
    }
    return written;
}

// Returns the number of UTF-16 units written, with no terminator added, and 0 for empty input or
// failure. Built-in pages give one unit per byte and stop when the output is full.
int codepage_to_unicode(int codepage, const char* bytes, int len, char16_t* output, int output_size)
{
    if (len <= 0 || output_size <= 0)
        return 0;
    if (codepage_builtin_table(codepage)) {
        char16_t table[256];
        fill_codepage_table(codepage, table, CP_TABLE_LINE);
        int n = len < output_size ? len : output_size;
        for (int i = 0; i < n; ++i)
            output[i] = table[static_cast<unsigned char>(bytes[i])];
        return n;
    }
    int n = system_codepage_to_unicode(resolve_system(codepage), 0, bytes, len, output, output_size);
    return n < 0 ? 0 : n;
}

bool codepage_is_lead_byte(int codepage, unsigned char byte)
{
    // Built-in pages use one byte per character, so they have no lead bytes and the system is not
    // asked about them.
    if (codepage < 0 || codepage >= CODEPAGE_BUILTIN)
        return false;
    return system_codepage_lead_byte(codepage, byte);
}
