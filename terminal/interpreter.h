// What received characters and sequences do to the terminal: the handlers
// the grammar (terminal/parser.h) calls through TerminalActions, and the
// helpers the interpreter's files share. Internal to terminal/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "terminal/hot_handlers.h"
#include "terminal/terminal.h"

// Classes of sequences, as the compatibility level enables them.
enum : uint32_t {
    CL_ANSIMIN = 0x0001,
    CL_VT100 = 0x0002,
    CL_VT100AVO = 0x0004,
    CL_VT102 = 0x0008,
    CL_VT220 = 0x0010,
    CL_VT320 = 0x0020,
    CL_VT420 = 0x0040,
    CL_VT510 = 0x0080,
    CL_VT340TEXT = 0x0100,
    CL_SCOANSI = 0x1000,
    CL_ANSI = 0x2000,
    CL_OTHER = 0x4000,
    CL_VTFAMILY = 0x01FF,
};

inline bool compat(const TerminalEmulator* t, uint32_t cls) { return (t->modes.compatibility & cls) != 0; }

inline int def1(int v) { return v == 0 ? 1 : v; }

inline void send_reply(TerminalEmulator* t, const char* data, size_t len)
{
    if (t->ldisc)
        t->ldisc->ldisc_send(data, int(len), false);
}

inline void send_reply(TerminalEmulator* t, const std::string& s) { send_reply(t, s.data(), s.size()); }

inline void check_selection_at_cursor(TerminalEmulator* t)
{
    if (selection_shown(t))
        selection_check_overlap(t, {t->cursor.row, t->cursor.col}, {t->cursor.row, t->cursor.col + 1});
}

inline void put_cell(ScreenLine* line, int x, uint32_t chr, uint32_t attr)
{
    if (line->cells[size_t(x)].cc_next)
        clear_combining(*line, x);
    line->cells[size_t(x)].chr = chr;
    line->cells[size_t(x)].attr = attr;
}

inline void set_fg(TerminalEmulator* t, uint32_t colour)
{
    t->pen.attr = (t->pen.attr & ~uint32_t(ATTR_FGMASK | ATTR_FGDIRECT)) | colour;
}
inline void set_bg(TerminalEmulator* t, uint32_t colour)
{
    t->pen.attr = (t->pen.attr & ~uint32_t(ATTR_BGMASK | ATTR_BGDIRECT)) | colour << ATTR_BGSHIFT;
}

// Text (text.cpp): the cursor's moves and the per-character path.
// linefeed, do_wrap, decode_byte and do_control are in hot_handlers.h.
void reverse_linefeed(TerminalEmulator* t);
// Insert (n > 0) or delete (n < 0) characters at the cursor.
void insert_chars(TerminalEmulator* t, int n);
void put_wide(TerminalEmulator* t, uint32_t c);
void write_printable(TerminalEmulator* t, uint32_t c);
void destructive_backspace(TerminalEmulator* t);

// Runs of text (text_run.cpp).
// Whether a run of printable bytes can be written without the general
// per-character path: nothing but plain cells change.
inline bool fast_text_ok(const TerminalEmulator* t)
{
    if (t->parser.state != TerminalParser::State::Ground || t->printer.printing || t->log || t->screen_modes.insert ||
        t->modes.vt52_mode || selection_shown(t))
        return false;
    if (t->cursor.utf8 || t->modes.line_utf8)
        return t->parser.utf_state == 0;
    uint32_t set = t->pen.cset[t->cursor.cset_slot];
    return t->cursor.sco_acs == 0 && (set == CSET_ASCII || set == CSET_LINEDRW);
}
size_t fast_text(TerminalEmulator* t, const int8_t* widths, const unsigned char* data, size_t len);

// Sequences.
void do_escape(TerminalEmulator* t, int query, uint32_t c);             // escape.cpp
void do_csi(TerminalEmulator* t, const TerminalParser& p, uint32_t c);  // csi.cpp
void do_sgr(TerminalEmulator* t, const TerminalParser& p);              // sgr.cpp
void set_mode(TerminalEmulator* t, int mode, bool query, bool state);   // modes.cpp
void do_osc(TerminalEmulator* t, const TerminalParser& p);              // osc.cpp
void osc_set_palette(TerminalEmulator* t, const char* digits);
void osc_reset_palette(TerminalEmulator* t);
void do_vt52(TerminalEmulator* t, uint32_t c);  // vt52.cpp
void vt52_row(TerminalEmulator* t, uint32_t c);
void vt52_col(TerminalEmulator* t, uint32_t c);
void vt52_fg(TerminalEmulator* t, uint32_t c);
void vt52_bg(TerminalEmulator* t, uint32_t c);

// Printer pass-through (printer.cpp).
void printer_start(TerminalEmulator* t, bool only);
void printer_flush(TerminalEmulator* t);
// A received byte while printing; true when it goes to the printer only.
bool printer_take(TerminalEmulator* t, unsigned char c);

// The emulator's side of the grammar (see terminal/parser.h for what each
// call means). Final, and used as a template argument, so every call is
// direct.
class TerminalActions final {
public:
    explicit TerminalActions(TerminalEmulator* t)
        // The settings hold while interpreting.
        : t_(t), widths_(character_width_table(t->conf.CJKAmbigWide)), controls_(term_control_codes(t))
    {}

    bool plain() const { return !t_->printer.printing && !t_->log; }
    bool pass_through(unsigned char c)
    {
        if (t_->conf.LogType == 2 && t_->log)
            t_->log->log_byte(2, c);
        return t_->printer.printing && printer_take(t_, c);
    }
    size_t print_run(const unsigned char* data, size_t len)
    {
        return fast_text_ok(t_) ? fast_text(t_, widths_, data, len) : 0;
    }
    int64_t decode(uint32_t c, int* unget) { return decode_byte(t_, c, unget, controls_); }
    void print(uint32_t c) { write_printable(t_, c); }

    bool vt52() const { return t_->modes.vt52_mode; }
    bool ansi_escapes() const { return compat(t_, CL_ANSIMIN); }
    bool c1_controls() const { return !t_->modes.vt52_mode && compat(t_, CL_VT220); }
    bool osc_enabled() const { return compat(t_, CL_OTHER); }
    bool delete_is_control() const { return compat(t_, CL_OTHER); }

    // REP repeats a graphic character only straight after it: anything
    // else in between forgets it, a REP too.
    bool control(uint32_t c)
    {
        t_->pen.last_char = 0;
        return do_control(t_, c);
    }
    void destructive_backspace()
    {
        t_->pen.last_char = 0;
        ::destructive_backspace(t_);
    }
    void esc_dispatch(int query, uint32_t c)
    {
        t_->pen.last_char = 0;
        do_escape(t_, query, c);
    }
    void csi_dispatch(const TerminalParser& p, uint32_t c)
    {
        if (p.query == 0 && c == 'm')
            do_sgr(t_, p);  // by far the most common: worth sparing the table's indirect call
        else if (!p.subs)   // only SGR takes sub-parameters
            do_csi(t_, p, c);
        t_->pen.last_char = 0;
    }
    void osc_dispatch(const TerminalParser& p) { do_osc(t_, p); }
    void osc_palette(const char* digits) { osc_set_palette(t_, digits); }
    void osc_palette_reset() { osc_reset_palette(t_); }
    void vt52_dispatch(uint32_t c) { do_vt52(t_, c); }
    void vt52_row(uint32_t c) { ::vt52_row(t_, c); }
    void vt52_col(uint32_t c) { ::vt52_col(t_, c); }
    void vt52_fg(uint32_t c) { ::vt52_fg(t_, c); }
    void vt52_bg(uint32_t c) { ::vt52_bg(t_, c); }
    void char_done() { check_selection_at_cursor(t_); }

private:
    TerminalEmulator* t_;
    const int8_t* widths_;
    const unsigned char* controls_;
};
