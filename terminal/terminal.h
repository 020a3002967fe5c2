// The terminal emulator: screens, scrollback, cursor and modes, the byte
// interpreter that drives them and the screen update that draws them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/session_config.h"
#include "terminal/bidi_line.h"
#include "terminal/parser.h"
#include "terminal/screen_line.h"

class FrontEndServices;
struct PromptSet;
struct CharsetTables;

// Where replies to the host go: the line discipline implements this and
// attaches itself with terminal_set_ldisc.
class TerminalLdisc {
public:
    virtual ~TerminalLdisc() = default;
    virtual void ldisc_send(const char* data, int len, bool interactive) = 0;
    // Bytes in a code page (negative: send unchanged).
    virtual void ldisc_send_codepage(int codepage, const char* data, int len, bool interactive) = 0;
    // The host changed its echo or editing wishes.
    virtual void ldisc_update() = 0;
    // Pasted text, converted to the line code page.
    virtual void ldisc_send_unicode(const char16_t* text, int len, bool interactive) = 0;
    // Bytes the backend still holds for sending (a paste waits above a limit).
    virtual size_t ldisc_backlog() const { return 0; }
};

// Where received output goes for the session log: the log implements this.
class TerminalLogSink {
public:
    virtual ~TerminalLogSink() = default;
    // kind 1: printable output, kind 2: every received byte.
    virtual void log_byte(int kind, unsigned char byte) = 0;
    virtual void log_flush() = 0;
};

// A list of lines addressed by index. Rows are read by index and lines
// enter and leave at the ends (scrolling, the scrollback's oldest line), so
// the list is a ring: reading a row is one masked index, and a line taken
// from one end and given to the other moves nothing. The only middle
// insertions and removals are within a screen's rows; they move the
// shorter side.
template <class T>
class LineList {
public:
    int size() const { return int(count_); }
    T& at(int i) { return slot(size_t(i)); }
    const T& at(int i) const { return const_cast<LineList*>(this)->slot(size_t(i)); }
    void insert(int i, T v)
    {
        if (count_ == items_.size())
            grow();
        size_t at = size_t(i);
        if (at < count_ / 2) {
            head_ = (head_ - 1) & (items_.size() - 1);
            count_++;
            for (size_t k = 0; k < at; k++)
                slot(k) = std::move(slot(k + 1));
        } else {
            count_++;
            for (size_t k = count_ - 1; k > at; k--)
                slot(k) = std::move(slot(k - 1));
        }
        slot(at) = std::move(v);
    }
    T remove(int i)
    {
        size_t at = size_t(i);
        T v = std::move(slot(at));
        if (at < count_ / 2) {
            for (size_t k = at; k > 0; k--)
                slot(k) = std::move(slot(k - 1));
            slot(0) = T();
            head_ = (head_ + 1) & (items_.size() - 1);
        } else {
            for (size_t k = at; k + 1 < count_; k++)
                slot(k) = std::move(slot(k + 1));
            slot(count_ - 1) = T();
        }
        count_--;
        return v;
    }
    void push_back(T v) { insert(size(), std::move(v)); }
    T pop_front() { return remove(0); }
    // The first item becomes the last, in place where the ring is full;
    // returns it. The list must not be empty.
    T& move_front_to_back()
    {
        const size_t mask = items_.size() - 1;
        T& back = items_[(head_ + count_) & mask];
        if (count_ < items_.size())
            back = std::move(items_[head_]);
        head_ = (head_ + 1) & mask;
        return back;
    }
    void clear()
    {
        items_.clear();
        head_ = count_ = 0;
    }
    void swap(LineList& o)
    {
        items_.swap(o.items_);
        std::swap(head_, o.head_);
        std::swap(count_, o.count_);
    }

private:
    T& slot(size_t i) { return items_[(head_ + i) & (items_.size() - 1)]; }
    void grow()
    {
        std::vector<T> bigger(std::max<size_t>(8, items_.size() * 2));
        for (size_t k = 0; k < count_; k++)
            bigger[k] = std::move(slot(k));
        items_.swap(bigger);
        head_ = 0;
    }

    std::vector<T> items_;  // a power of two long, or empty
    size_t head_ = 0, count_ = 0;
};

struct SelectionPoint {
    int y = 0, x = 0;
};

enum class SelectionState : uint8_t {
    None,
    AboutToDrag,  // a button is down, nothing selected yet
    Dragging,
    Selected,
};

enum class SelectionUnit : uint8_t {
    Character,
    Word,
    Line,
    Address,  // a run of non-spaces (Ctrl+click)
};

// Mouse events from the window: the physical button, what it means, and
// what it did.
enum class MouseButton : uint8_t {
    None = 0,
    Left = 1,
    Middle = 2,
    Right = 3,
    Select = 4,
    Extend = 5,
    Paste = 6,
    WheelUp = 7,
    WheelDown = 8,
};

enum class MouseAction : uint8_t {
    None = 0,
    Click = 1,
    DoubleClick = 2,
    TripleClick = 3,
    Drag = 4,
    Release = 5,
    Move = 6,  // the pointer moved with no button held
};

// Where the printer pass-through is in matching the sequence that ends it
// (ESC [ 4 i, or CSI 4 i).
enum class PrintState : uint8_t {
    Ground,
    SeenEsc,
    SeenCsi,
    SeenFour,
    Done,
};

// The cursor and the character-set choice that travels with it. The same
// record is the live cursor, the other screen's and (with more) the DECSC copy.
struct CursorState {
    int row = 0, col = 0;
    bool wrapnext = false;  // the last column was written: the next character wraps first
    int cset_slot = 0;      // G0 or G1
    bool utf8 = false;
    int sco_acs = 0;
};

// What DECSC saves: the cursor, the attributes and the set its slot held.
struct SavedCursor : CursorState {
    uint32_t attr = ATTR_DEFAULT;
    DirectColours colours;
    uint32_t cset = CSET_ASCII;
};

// Modes each screen keeps for itself.
struct ScreenModes {
    int marg_t = 0, marg_b = 0;  // scrolling region, inclusive
    bool dec_om = false, wrap = true, insert = false;
};

// The state of the screen not shown, swapped in when it is.
struct OtherScreen {
    LineList<LinePtr> lines;
    int sblines = 0;  // its used rows, which count as scrollback when erasing to it
    CursorState cursor;
    ScreenModes modes;
    SavedCursor saved;
};

// What printable characters are written with.
// Where attr or erase has direct colours, their colour fields mean nothing:
// the colours are in colours and erase_colours, and each line the pen
// writes to enters them in its own table (pen_attr_on, erase_attr_on).
struct TextPen {
    uint32_t attr = ATTR_DEFAULT, default_attr = ATTR_DEFAULT;
    DirectColours colours;
    ScreenCell blank{0xD820, ATTR_DEFAULT, 0};    // a fresh line's cells
    ScreenCell erase{0xD820, ATTR_DEFAULT, 0};    // what erasing leaves
    DirectColours erase_colours;
    uint32_t cset[2] = {CSET_ASCII, CSET_ASCII};  // G0 and G1
    uint32_t last_char = 0;                       // the last graphic character written (REP repeats it)
};

// Terminal-wide modes set by the host (or the settings).
struct TerminalModes {
    uint32_t compatibility = 0xFFFF;  // the sequence classes understood
    bool rvideo = false;
    bool cursor_on = true;
    bool big_cursor = false;
    bool reset_132 = false;
    // The protection last chosen was SPA's (ESC V), under which the
    // ordinary erases keep protected characters too; DECSCA's only
    // protects from the selective ones.
    bool iso_protect = false;
    bool use_bce = false;
    bool blink_is_real = false;
    bool term_echoing = false, term_editing = false;
    bool vt52_mode = false, vt52_bold = false;
    bool line_utf8 = false;  // the line code page is UTF-8
    bool app_cursor_keys = false, app_keypad_keys = false;
    bool repeat_off = false, cr_lf_return = false;
    // Mouse tracking: 0 off, 1 presses and releases (1000), 2 with drags
    // (1002), 3 with any motion (1003); mouse_sgr the decimal encoding (1006).
    int xterm_mouse = 0;
    bool mouse_sgr = false;
    bool bracketed_paste = false;
};

struct PrinterState {
    bool printing = false, only_printing = false;
    PrintState state = PrintState::Ground;
    std::vector<unsigned char> buf;
    void* job = nullptr;
};

struct BellState {
    std::deque<uint32_t> times;
    bool overloaded = false;
    uint32_t last = 0;
    bool in_vbell = false;
    uint32_t vbell_end = 0;
    uint32_t rvbell_start = 0;
};

// Selection (the selection logic lives with the mouse code, selection.cpp).
struct Selection {
    SelectionState state = SelectionState::None;
    bool rect = false;
    SelectionUnit unit = SelectionUnit::Character;
    SelectionPoint start, end, anchor;  // end exclusive
    int16_t wordness[256] = {};
    MouseButton mouse_is_down = MouseButton::None;  // for mouse reports
    SelectionPoint last_motion{-1, -1};              // the cell of the last motion report
};

// A paste going out a piece at a time (paste.cpp).
struct PasteState {
    std::u16string text;  // what is left to send starts at pos
    size_t pos = 0;
    bool active = false;
    bool bracketed = false;  // wrapped in the bracketed-paste markers
    bool waiting = false;    // a line went out; its echo is awaited
    uint32_t sent_at = 0;
    bool timer_armed = false;
};

// The copy of what is on the window, and the update's work buffers.
struct DisplayState {
    std::vector<LinePtr> lines;
    int cursx = -1, cursy = -1;
    uint32_t curskind = 0;
    bool seen_event = false;
    std::vector<uint16_t> run_text;
    std::vector<uint32_t> cc_scratch;
};

// Update and blink scheduling.
struct UpdateTimers {
    bool has_focus = true;
    bool window_update_pending = false;
    uint32_t next_update = 0;
    bool cblinker = true, tblinker = true;  // blink phases: shown
    bool tblink_pending = false, cblink_pending = false;
    uint32_t next_tblink = 0, next_cblink = 0;
    uint32_t last_blink = 0;
};

struct TerminalEmulator {
    SessionConfig conf;
    FrontEndServices* frontend = nullptr;
    TerminalLdisc* ldisc = nullptr;
    TerminalLogSink* log = nullptr;
    // Line code page tables; none means built-in Latin-1 (or UTF-8 when
    // LineCodePage names it).
    const CharsetTables* charset = nullptr;
    void (*resize_fn)(void*, int, int) = nullptr;
    void* resize_ctx = nullptr;

    // The screen shown, its size and the scrollback.
    int rows = -1, cols = -1;
    int savelines = 0;
    LineList<std::string> scrollback;  // compact lines, oldest first
    LineList<LinePtr> screen;
    bool have_trees = false;
    int view_top = 0;
    int scrollback_pending = 0;
    std::vector<unsigned char> tabs;
    bool on_alt_screen = false;
    OtherScreen alt;

    CursorState cursor;
    ScreenModes screen_modes;
    SavedCursor saved;  // DECSC state of this screen
    TextPen pen;
    TerminalModes modes;
    std::string id_string = "\033[?6c";

    TerminalParser parser;
    std::vector<unsigned char> inbuf;  // received bytes not yet interpreted
    bool in_term_loop = false;

    PrinterState printer;
    BellState bell;
    Selection sel;
    PasteState paste;
    DisplayState disp;
    BidiRows bidi;  // right-to-left rows as drawn
    UpdateTimers timers;

    TerminalEmulator() = default;
    TerminalEmulator(const TerminalEmulator&) = delete;
    TerminalEmulator& operator=(const TerminalEmulator&) = delete;
    ~TerminalEmulator();
};

using TerminalPtr = std::unique_ptr<TerminalEmulator>;

// Lifecycle.
TerminalPtr terminal_create(const SessionConfig& conf, const CharsetTables* tables, FrontEndServices* frontend);
TerminalPtr terminal_create(const SessionConfig& conf, FrontEndServices* frontend);
// The tables were rebuilt or replaced (for example after reconfiguration).
void terminal_set_charset_tables(TerminalEmulator* term, const CharsetTables* tables);
void terminal_resize(TerminalEmulator* term, int rows, int cols, int savelines);
void terminal_reconfigure(TerminalEmulator* term, const SessionConfig& conf);
void terminal_power_on(TerminalEmulator* term, bool clear);
void terminal_clear_scrollback(TerminalEmulator* term);
void terminal_set_resize_callback(TerminalEmulator* term, void (*fn)(void*, int, int), void* ctx);
void terminal_set_log(TerminalEmulator* term, TerminalLogSink* log);
void terminal_set_ldisc(TerminalEmulator* term, TerminalLdisc* ldisc);

// Interpretation.
int terminal_feed(TerminalEmulator* term, int stream, const char* data, size_t len);
void terminal_write_untrusted(TerminalEmulator* term, const char* data, size_t len);
int terminal_prompt_input(TerminalEmulator* term, PromptSet* prompts, const unsigned char* data, size_t len);
// The value of an automatic SSH terminal mode, or none.
std::optional<std::string> terminal_tty_mode(TerminalEmulator* term, const char* mode);
// A key press ends bell overload.
void terminal_bell_key_notice(TerminalEmulator* term);

// Screen update.
void terminal_update(TerminalEmulator* term);
void terminal_paint(TerminalEmulator* term, void* ctx, int left, int top, int right, int bottom, bool immediately);
void terminal_invalidate(TerminalEmulator* term);
void terminal_scroll_view(TerminalEmulator* term, int relative, int delta);
void terminal_set_focus(TerminalEmulator* term, bool focused);

// Mouse, selection and clipboard (selection.cpp). Positions are window
// cells; rows and columns outside the window are clamped.
void terminal_mouse(TerminalEmulator* term, MouseButton raw, MouseButton meaning, MouseAction action, int column,
                    int row, bool shift, bool ctrl, bool alt);
void terminal_deselect(TerminalEmulator* term);
void terminal_copy_all(TerminalEmulator* term);
// What a copy of the region gives: UTF-16 text, one attribute per unit.
// A unit whose attribute word has direct colours has them in colours,
// which is empty when no unit has any.
struct CopiedText {
    std::u16string text;
    std::vector<uint32_t> attrs;
    std::vector<DirectColours> colours;
};
CopiedText terminal_region_text(TerminalEmulator* term, SelectionPoint start, SelectionPoint end, bool rect);
// The address a Ctrl+clicked word stands for: web and FTP addresses as
// they are, "www." and "ftp." names with their scheme put in front;
// anything else none (empty).
std::u16string web_address_of(std::u16string_view word);

// Paste (paste.cpp). The text goes out through the line discipline, short
// texts at once, longer ones a line at a time as the host echoes them and
// the backend takes them.
void terminal_paste_from_clipboard(TerminalEmulator* term);
void terminal_paste_text(TerminalEmulator* term, const char16_t* text, size_t len);
// Sends what is due; the front end calls it after each message it handles.
void terminal_paste_continue(TerminalEmulator* term);
void terminal_cancel_paste(TerminalEmulator* term);
inline bool terminal_paste_pending(const TerminalEmulator* term) { return term->paste.active; }

// Cell width of a Unicode value: -1 unprintable, 0 combining, 1 or 2.
int character_width(uint32_t value, bool cjk_ambiguous_wide);
// The widths of all values 0-0xFFFF (only the low 16 bits of a value count).
const int8_t* character_width_table(bool cjk_ambiguous_wide);

// ---- internal operations shared by the terminal's files -------------------

void term_full_reset(TerminalEmulator* term, bool clear);
// A line for reading or drawing: screen lines are borrowed, scrollback
// lines are decompressed copies owned here and freed with it.
struct FetchedLine {
    ScreenLine* line = nullptr;
    LinePtr temp;
    ScreenLine* operator->() const { return line; }
    ScreenLine& operator*() const { return *line; }
};
FetchedLine fetch_line(TerminalEmulator* term, int row);
// Row 0..rows-1 of the screen, at the current width.
inline ScreenLine* screen_line(TerminalEmulator* term, int row)
{
    ScreenLine* line = term->screen.at(row).get();
    if (line->cols != term->cols)
        set_line_width(*line, term->cols, term->pen.blank);
    return line;
}
// The pen's attribute words as cells of this line store them.
inline uint32_t pen_attr_on(TerminalEmulator* term, ScreenLine& line)
{
    return line_take_colours(line, term->pen.attr, term->pen.colours);
}
inline uint32_t erase_attr_on(TerminalEmulator* term, ScreenLine& line)
{
    return line_take_colours(line, term->pen.erase.attr, term->pen.erase_colours);
}
void scroll_region(TerminalEmulator* term, int top, int bottom, int n, bool to_scrollback);
void erase_region(TerminalEmulator* term, bool line_only, bool from_start, bool to_end);
void switch_screen(TerminalEmulator* term, int which, bool reset, bool keep_cursor);
void set_erase_cell(TerminalEmulator* term);
int last_used_row(TerminalEmulator* term);
int last_used_row_of(TerminalEmulator* term, LineList<LinePtr>& tree);
int scrollback_rows(TerminalEmulator* term);
void save_cursor(TerminalEmulator* term, bool save);
void move_cursor(TerminalEmulator* term, int x, int y, int clip);
void check_boundary(TerminalEmulator* term, int x, int y);
void selection_clear(TerminalEmulator* term);
// Whether a selection is being dragged or has been made.
inline bool selection_shown(const TerminalEmulator* term)
{
    return term->sel.state == SelectionState::Dragging || term->sel.state == SelectionState::Selected;
}
// Clears the selection when it overlaps cells from..to (rows, columns; to exclusive).
void selection_check_overlap(TerminalEmulator* term, SelectionPoint from, SelectionPoint to);
void display_event(TerminalEmulator* term);
void schedule_update(TerminalEmulator* term);
void scroll_bar_update(TerminalEmulator* term);
void reschedule_text_blink(TerminalEmulator* term);
void reschedule_cursor_blink(TerminalEmulator* term);
void visual_bell_start(TerminalEmulator* term, bool already, uint32_t start);
void invalidate_display(TerminalEmulator* term);
void printer_stop(TerminalEmulator* term);
uint32_t term_ticks();
// Tick source of the bell and blink logic; none means the system counter.
void terminal_set_clock(int32_t (*clock)());
