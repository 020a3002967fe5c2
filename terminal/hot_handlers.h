// The handlers the grammar calls for nearly every byte: decoding in the
// ground state, the line-ending controls and the wrap at the margin. They
// are inline so that the grammar's instantiation (terminal/interpreter.cpp)
// and the run writer (terminal/text_run.cpp) compile them into their loops;
// out of line, each byte paid for a call across files. The rarer cases
// stay in text.cpp and controls.cpp. Internal to terminal/.
#pragma once

#include <cstdint>

#include "terminal/charset_bridge.h"
#include "terminal/terminal.h"

inline void log_printable(TerminalEmulator* t, unsigned char b)
{
    if (t->log)
        t->log->log_byte(1, b);
}

inline void linefeed(TerminalEmulator* t)
{
    if (t->cursor.row == t->screen_modes.marg_b)
        scroll_region(t, t->screen_modes.marg_t, t->screen_modes.marg_b, 1, true);
    else if (t->cursor.row < t->rows - 1)
        t->cursor.row++;
}

inline void do_wrap(TerminalEmulator* t)
{
    screen_line(t, t->cursor.row)->lattr |= LATTR_WRAPPED;
    linefeed(t);
    t->cursor.col = 0;
    t->cursor.wrapnext = false;
}

// Ground-state decoding: a character value, or -1 for nothing yet. *unget
// receives a byte that must be decoded afresh. controls is
// term_control_codes(t), looked up once by the caller.
inline int64_t decode_byte(TerminalEmulator* t, uint32_t c, int* unget, const unsigned char* controls)
{
    auto is_control = [controls](uint32_t b) { return b != 0xFF && controls[b & 0xFF] == (b & 0xFF); };
    if (t->cursor.utf8 || t->modes.line_utf8) {
        if (t->parser.utf_state == 0) {
            if (c < 0x80) {
                if (is_control(c))
                    return c;
                // Curses programs draw boxes with the line-drawing set even
                // in UTF-8; the other sets stay ASCII here.
                return (t->pen.cset[t->cursor.cset_slot] == CSET_LINEDRW ? CSET_LINEDRW : CSET_ASCII) | c;
            }
            if ((c & 0xE0) == 0xC0) {
                t->parser.utf_size = t->parser.utf_state = 1;
                t->parser.utf_char = c & 0x1F;
            } else if ((c & 0xF0) == 0xE0) {
                t->parser.utf_size = t->parser.utf_state = 2;
                t->parser.utf_char = c & 0x0F;
            } else if ((c & 0xF8) == 0xF0) {
                t->parser.utf_size = t->parser.utf_state = 3;
                t->parser.utf_char = c & 0x07;
            } else if ((c & 0xFC) == 0xF8) {
                t->parser.utf_size = t->parser.utf_state = 4;
                t->parser.utf_char = c & 0x03;
            } else if ((c & 0xFE) == 0xFC) {
                t->parser.utf_size = t->parser.utf_state = 5;
                t->parser.utf_char = c & 0x01;
            } else {
                return UCSERR;
            }
            return -1;
        }
        if ((c & 0xC0) != 0x80) {
            *unget = int(c);
            t->parser.utf_state = 0;
            return UCSERR;
        }
        t->parser.utf_char = t->parser.utf_char << 6 | (c & 0x3F);
        if (--t->parser.utf_state)
            return -1;
        uint32_t v = t->parser.utf_char;
        int size = t->parser.utf_size;
        if (v < 0x80 || (v < 0x800 && size >= 2) || (v < 0x10000 && size >= 3) || (v < 0x200000 && size >= 4) ||
            (v < 0x4000000 && size >= 5))
            return UCSERR;
        if (v == 0x2028 || v == 0x2029)
            v = 0x85;
        if (v < 0xA0)
            v = 0xFFFD;
        if ((v >= 0xD800 && v < 0xE000) || v > 0x10FFFF)
            return UCSERR;
        if ((v >= 0xE0000 && v <= 0xE007F) || v == 0xFEFF)
            return -1;
        if (v == 0xFFFE || v == 0xFFFF)
            return UCSERR;
        return v;
    }
    if (t->cursor.sco_acs) {
        if (c != 0x1B && c != '\n' && c != '\r' && c != '\b') {
            if (t->cursor.sco_acs == 2)
                c |= 0x80;
            return CSET_SCOACS | c;
        }
        return c;
    }
    switch (t->pen.cset[t->cursor.cset_slot]) {
    case CSET_LINEDRW:
        return is_control(c) ? c : (CSET_LINEDRW | c);
    case CSET_GBCHR:
        if (c == '#')
            return CSET_LINEDRW | '}';
        [[fallthrough]];
    case CSET_ASCII:
        return is_control(c) ? c : (CSET_ASCII | c);
    case CSET_SCOACS:
        return c >= ' ' ? (CSET_SCOACS | c) : c;
    default:
        return c;
    }
}

// LF, and VT and FF where they act as LF.
inline void control_linefeed(TerminalEmulator* t, uint32_t c)
{
    linefeed(t);
    if (t->conf.LFImpliesCR)
        t->cursor.col = 0;
    t->cursor.wrapnext = false;
    display_event(t);
    t->paste.waiting = false;
    log_printable(t, (unsigned char)c);
}

// The C0 controls other than CR, LF and BS (controls.cpp).
bool other_control(TerminalEmulator* t, uint32_t c);

// A C0 control; false: not understood at this level.
inline bool do_control(TerminalEmulator* t, uint32_t c)
{
    switch (c) {
    case 0x08:
        if (t->cursor.col == 0) {
            if (t->screen_modes.wrap && t->cursor.row > 0) {
                t->cursor.row--;
                t->cursor.col = t->cols - 1;
            }
        } else if (t->cursor.wrapnext) {
            t->cursor.wrapnext = false;
        } else {
            t->cursor.col--;
        }
        display_event(t);
        return true;
    case 0x0A:
        control_linefeed(t, c);
        return true;
    case 0x0D:
        t->cursor.col = 0;
        t->cursor.wrapnext = false;
        display_event(t);
        t->paste.waiting = false;
        if (t->log)
            t->log->log_byte(1, (unsigned char)c);
        return true;
    default:
        return other_control(t, c);
    }
}
