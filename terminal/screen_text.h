// Plain-text views of the screen, for tools and tests: each row as UTF-8
// with trailing blanks trimmed, and a compact list of attribute runs.
#pragma once

#include <cstdint>
#include <string>

struct TerminalEmulator;

// Row of the screen (0 is the top; negative rows are scrollback).
std::string terminal_row_text(TerminalEmulator* term, int row);
// Runs of equal attributes that are not the default, as
// "first-last:fg,bg[,flags]" separated by spaces; colours are numbers or
// "d" for the default; flags b bold, u underline, r reverse, k blink.
std::string terminal_row_attrs(TerminalEmulator* term, int row);
void append_utf8(std::string& out, uint32_t cp);
// The Unicode character a stored cell value shows (charset values through
// the line tables, direct-to-font bytes through their font's table).
uint32_t term_text_char(const TerminalEmulator* term, uint32_t c);
