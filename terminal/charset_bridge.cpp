/*
 * Translates line bytes and stored charset values to Unicode through one set of tables. The set is
 * chosen again on each call: the terminal's own when it has one, else a shared default that
 * follows modes.line_utf8. term_display_char picks the lookup from the charset bits of a stored
 * value and passes on its low byte.
 */
#include "terminal/charset_bridge.h"

#include "charset/charset_tables.h"
#include "charset/codepage_names.h"
#include "terminal/terminal.h"

namespace {

// line_utf8 follows LineCodePage whenever the terminal has no tables (see
// term_line_is_utf8), so it picks the matching shared set. The addresses
// are kept here: this is asked for every received byte.
const CharsetTables& tables_of(const TerminalEmulator* term)
{
    if (term->charset)
        return *term->charset;
    static const CharsetTables* const defaults[2] = {&default_charset_tables(false), &default_charset_tables(true)};
    // The flag is the index: false takes the first set, true the UTF-8 one.
    return *defaults[term->modes.line_utf8];
}

}  // namespace

bool term_line_is_utf8(const TerminalEmulator* term)
{
    if (term->charset)
        return term->charset->line_cp == CODEPAGE_UTF8;
    return codepage_from_name(term->conf.LineCodePage.c_str()) == CODEPAGE_UTF8;
}

const unsigned char* term_control_codes(const TerminalEmulator* term) { return tables_of(term).control_codes; }

bool term_line_is_control(const TerminalEmulator* term, unsigned byte)
{
    byte &= 0xFF;
    // An entry of 0xFF at byte 0xFF would compare equal, so that byte is ruled out first.
    return byte != 0xFF && tables_of(term).control_codes[byte] == byte;
}

uint32_t term_line_to_unicode(const TerminalEmulator* term, unsigned byte)
{
    return tables_of(term).line_to_unicode[byte & 0xFF];
}

uint32_t term_drawing_to_unicode(const TerminalEmulator* term, unsigned byte)
{
    return tables_of(term).drawing_to_unicode[byte & 0xFF];
}

uint32_t term_sco_to_unicode(const TerminalEmulator* term, unsigned byte)
{
    const CharsetTables& t = term ? tables_of(term) : default_charset_tables(false);
    return t.sco_to_unicode[byte & 0xFF];
}

uint32_t term_display_char(const TerminalEmulator* term, uint32_t chr)
{
    switch (chr & CSET_MASK) {
    case CSET_ASCII:
        return term_line_to_unicode(term, chr & 0xFF);
    case CSET_LINEDRW:
        return term_drawing_to_unicode(term, chr & 0xFF);
    case CSET_SCOACS:
        return term_sco_to_unicode(term, chr & 0xFF);
    default:
        // Outside the three charset ranges the value is returned untranslated.
        return chr;
    }
}
