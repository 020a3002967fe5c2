// The terminal's view of the line character set: which bytes are
// controls, and what each stored charset value shows as. Answered from the
// character-set tables when the terminal has them, else from the shared
// default tables (Latin-1, or UTF-8 when LineCodePage names it).
#pragma once

#include <cstdint>

struct TerminalEmulator;

bool term_line_is_utf8(const TerminalEmulator* term);
bool term_line_is_control(const TerminalEmulator* term, unsigned byte);
// The table behind term_line_is_control: byte b is a control when
// codes[b] == b and b != 0xFF. It holds while the settings do.
const unsigned char* term_control_codes(const TerminalEmulator* term);
uint32_t term_line_to_unicode(const TerminalEmulator* term, unsigned byte);
uint32_t term_drawing_to_unicode(const TerminalEmulator* term, unsigned byte);
// term may be none: the default tables' code page 437 glyphs.
uint32_t term_sco_to_unicode(const TerminalEmulator* term, unsigned byte);
// What a stored character value is drawn as (charset values translated).
uint32_t term_display_char(const TerminalEmulator* term, uint32_t chr);
