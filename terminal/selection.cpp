// Mouse events on the terminal: reports to the host when it asked for
// them, otherwise selection by character, word or line, normal or
// rectangular, and the copy of what is selected as the clipboard gets it.
#include <algorithm>
#include <cstdio>

#include "terminal/charset_bridge.h"
#include "terminal/screen_text.h"
#include "terminal/terminal.h"
#include "utils/frontend_services.h"

namespace {

bool point_less(SelectionPoint a, SelectionPoint b) { return a.y < b.y || (a.y == b.y && a.x < b.x); }
bool point_equal(SelectionPoint a, SelectionPoint b) { return a.y == b.y && a.x == b.x; }

// Column `cols` is "after the line end"; one more is the next row.
SelectionPoint point_next(const TerminalEmulator* t, SelectionPoint p)
{
    if (p.x < t->cols)
        return {p.y, p.x + 1};
    return {p.y + 1, 0};
}

SelectionPoint point_prev(const TerminalEmulator* t, SelectionPoint p)
{
    if (p.x > 0)
        return {p.y, p.x - 1};
    return {p.y - 1, t->cols};
}

bool is_space_value(uint32_t c) { return c == 0x20 || (is_charset_value(c) && (c & 0xFF) == 0x20); }

// A space with no combining characters: the kind of cell trimmed from line ends.
bool is_blank(const ScreenLine& line, int x)
{
    return is_space_value(line.cells[size_t(x)].chr) && !cell_has_combining(line, x);
}

// Where the trailing blanks of a line start (cols when there are none).
int trailing_blanks_start(const ScreenLine& line, int cols)
{
    int x = cols;
    while (x > 0 && is_blank(line, x - 1))
        x--;
    return x;
}

struct ClassRange {
    uint32_t first, last;
    int8_t cls;
};

// Classes of characters from 0x80 up; the first range that holds a
// character gives its class, and the rest are class 2.
// clang-format off
constexpr ClassRange wide_classes[] = {
    {0x0080, 0x00A0, 0}, {0x00A1, 0x00BF, 1}, {0x00D7, 0x00D7, 1}, {0x00F7, 0x00F7, 1},
    {0x037E, 0x037E, 1}, {0x0387, 0x0387, 1}, {0x055A, 0x055F, 1}, {0x0589, 0x0589, 1},
    {0x0700, 0x070D, 1}, {0x104A, 0x104F, 1}, {0x10FB, 0x10FB, 1}, {0x1361, 0x1368, 1},
    {0x166D, 0x166E, 1}, {0x17D4, 0x17DC, 1}, {0x1800, 0x180A, 1}, {0x2000, 0x200A, 0},
    {0x2070, 0x207F, 2}, {0x2080, 0x208F, 2}, {0x200B, 0x27FF, 1}, {0x3000, 0x3000, 0},
    {0x3001, 0x3020, 1}, {0x303F, 0x309F, 3}, {0x30A0, 0x30FF, 3}, {0x3300, 0x9FFF, 3},
    {0xAC00, 0xD7A3, 3}, {0xF900, 0xFAFF, 3}, {0xFE30, 0xFE6B, 1}, {0xFF00, 0xFF0F, 1},
    {0xFF1A, 0xFF20, 1}, {0xFF3B, 0xFF40, 1}, {0xFF5B, 0xFF64, 1}, {0xFFF0, 0xFFFF, 0},
};
// clang-format on

int word_class(const TerminalEmulator* t, uint32_t value)
{
    uint32_t c = term_text_char(t, value);
    if (c < 0x80)
        return t->sel.wordness[c];
    for (const ClassRange& r : wide_classes)
        if (c >= r.first && c <= r.last)
            return r.cls;
    return 2;
}

// The class a cell joins words by; the right half of a wide character
// counts as its left half.
int cell_class(const TerminalEmulator* t, const ScreenLine& line, int x, SelectionUnit unit)
{
    if (x > 0 && line.cells[size_t(x)].chr == UCSWIDE)
        x--;
    uint32_t c = line.cells[size_t(x)].chr;
    if (unit == SelectionUnit::Address)
        return is_space_value(c) ? 0 : 1;
    return word_class(t, c);
}

// Moves one end of a normal selection outwards by its unit.
SelectionPoint spread_half(TerminalEmulator* t, SelectionPoint p, int dir, SelectionUnit unit)
{
    const int cols = t->cols;
    const int top = -scrollback_rows(t);
    p.x = std::min(p.x, cols - 1);
    FetchedLine line = fetch_line(t, p.y);
    switch (unit) {
    case SelectionUnit::Character:
        if (!(line->lattr & LATTR_WRAPPED)) {
            int q = trailing_blanks_start(*line, cols);
            if (q == cols)
                q--;  // no trailing blanks: the last column stands in for the first
            if (p.x >= q)
                p.x = dir < 0 ? q : cols - 1;
        }
        break;
    case SelectionUnit::Word:
    case SelectionUnit::Address: {
        const int cls = cell_class(t, *line, p.x, unit);
        if (dir > 0) {
            for (;;) {
                while (p.x < cols - 1 && cell_class(t, *line, p.x + 1, unit) == cls)
                    p.x++;
                if (p.x != cols - 1 || !(line->lattr & LATTR_WRAPPED) || p.y + 1 >= t->rows)
                    break;
                FetchedLine next = fetch_line(t, p.y + 1);
                if (cell_class(t, *next, 0, unit) != cls)
                    break;
                line = std::move(next);
                p = {p.y + 1, 0};
            }
        } else {
            for (;;) {
                while (p.x > 0 && cell_class(t, *line, p.x - 1, unit) == cls)
                    p.x--;
                if (p.x != 0 || p.y <= top)
                    break;
                FetchedLine prev = fetch_line(t, p.y - 1);
                if (!(prev->lattr & LATTR_WRAPPED))
                    break;
                int last = (prev->lattr & LATTR_WRAPPED2) ? cols - 2 : cols - 1;
                if (last < 0 || cell_class(t, *prev, last, unit) != cls)
                    break;
                line = std::move(prev);
                p = {p.y - 1, last};
            }
        }
        break;
    }
    case SelectionUnit::Line:
        p.x = dir < 0 ? 0 : cols - 1;
        break;
    }
    return p;
}

void spread(TerminalEmulator* t)
{
    Selection& s = t->sel;
    if (s.rect)
        return;
    s.start = spread_half(t, s.start, -1, s.unit);
    s.end = point_next(t, spread_half(t, point_prev(t, s.end), 1, s.unit));
}

// A unit of copied text; colours are what attr's direct flags refer to.
// The list of colours is started at the first unit that has any.
void append_unit(CopiedText& out, uint32_t c, uint32_t attr, const DirectColours& colours = {})
{
    const int units = c >= 0x10000 && c < 0x110000 ? 2 : 1;
    if (units == 2) {
        c -= 0x10000;
        out.text.push_back(char16_t(0xD800 + (c >> 10)));
        out.text.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    } else {
        out.text.push_back(char16_t(c < 0x110000 ? c : 0xFFFD));
    }
    out.attrs.insert(out.attrs.end(), size_t(units), attr);
    if ((attr & ATTR_DIRECT) && out.colours.empty())
        out.colours.resize(out.attrs.size() - size_t(units));
    if (!out.colours.empty())
        out.colours.insert(out.colours.end(), size_t(units), colours);
}

// A stored value as copied: line drawing as the letters the host sent
// when the settings ask for it.
uint32_t copied_char(const TerminalEmulator* t, uint32_t c)
{
    if (t->conf.RawCNP && (c & CSET_MASK) == CSET_LINEDRW)
        return term_line_to_unicode(t, c & 0xFF);
    return term_text_char(t, c);
}

CopiedText copy_region(TerminalEmulator* t, SelectionPoint start, SelectionPoint end, bool rect, bool deselect)
{
    CopiedText text = terminal_region_text(t, start, end, rect);
    if (t->frontend)
        t->frontend->store_clipboard_text(text.text.data(), text.attrs.data(),
                                          text.colours.empty() ? nullptr : text.colours.data(), text.text.size(),
                                          deselect);
    return text;
}

// Sends a mouse report: the button code (0-2 for the buttons, 64 and 65
// for the wheel, 3 for a release in the old encoding, +32 for motion, +4
// Shift, +16 Ctrl), then the cell, in the decimal encoding when the host
// asked for it (a release then ends in 'm' and keeps its button), and
// otherwise as three bytes offset by 32 (cells clamped: that encoding ends
// at 255).
void send_mouse_report(TerminalEmulator* t, MouseButton raw, MouseAction action, int x, int y, bool shift, bool ctrl)
{
    if (!t->ldisc)
        return;
    int code;
    switch (raw) {
    case MouseButton::Left:
        code = 0;
        break;
    case MouseButton::Middle:
        code = 1;
        break;
    case MouseButton::Right:
        code = 2;
        break;
    case MouseButton::WheelUp:
        code = 64;
        break;
    case MouseButton::WheelDown:
        code = 65;
        break;
    default:
        code = 3;  // no button: motion in any-event mode
        break;
    }
    bool released = false;
    const bool wheel = raw == MouseButton::WheelUp || raw == MouseButton::WheelDown;
    switch (wheel ? MouseAction::None : action) {
    case MouseAction::None:
        if (action != MouseAction::Click)
            return;  // a wheel notch is a press alone
        break;
    case MouseAction::Drag:
    case MouseAction::Move:
        // Motion goes out once per cell, with a button held in modes 1002
        // and 1003, with none only in 1003.
        if (t->modes.xterm_mouse < (action == MouseAction::Move ? 3 : 2))
            return;
        if (t->sel.last_motion.y == y && t->sel.last_motion.x == x)
            return;
        t->sel.last_motion = {y, x};
        code += 32;
        break;
    case MouseAction::Release:
        released = true;
        if (!t->modes.mouse_sgr)
            code = 3;
        t->sel.mouse_is_down = MouseButton::None;
        break;
    default:
        if (t->sel.mouse_is_down == raw)
            return;
        t->sel.mouse_is_down = raw;
        t->sel.last_motion = {y, x};
        break;
    }
    if (shift)
        code += 4;
    if (ctrl)
        code += 16;
    if (t->modes.mouse_sgr) {
        char report[40];
        int n = std::snprintf(report, sizeof report, "\033[<%d;%d;%d%c", code, x + 1, y + 1, released ? 'm' : 'M');
        t->ldisc->ldisc_send(report, size_t(n), false);
        return;
    }
    char report[6] = {'\033', '[', 'M', char(code + 32), char(std::min(x + 33, 255)), char(std::min(y + 33, 255))};
    t->ldisc->ldisc_send(report, 6, false);
}

// Ctrl+click: the run of non-blank cells under the pointer is copied, and
// opened when it is an address.
void open_address_at(TerminalEmulator* t, SelectionPoint pos)
{
    Selection& s = t->sel;
    s.rect = false;
    s.unit = SelectionUnit::Address;
    s.state = SelectionState::Dragging;
    s.start = s.anchor = pos;
    s.end = point_next(t, pos);
    spread(t);
    CopiedText word = copy_region(t, s.start, s.end, false, true);
    std::u16string address = web_address_of(word.text);
    if (!address.empty() && t->frontend)
        t->frontend->open_web_address(address);
}

bool is_click(MouseAction a)
{
    return a == MouseAction::Click || a == MouseAction::DoubleClick || a == MouseAction::TripleClick;
}

}  // namespace

std::u16string web_address_of(std::u16string_view word)
{
    for (std::u16string_view scheme : {u"https://", u"http://", u"ftp://"})
        if (word.starts_with(scheme))
            return std::u16string(word);
    if (word.starts_with(u"www."))
        return u"http://" + std::u16string(word);
    if (word.starts_with(u"ftp."))
        return u"ftp://" + std::u16string(word);
    return {};
}

CopiedText terminal_region_text(TerminalEmulator* t, SelectionPoint start, SelectionPoint end, bool rect)
{
    CopiedText out;
    const int cols = t->cols;
    if (cols <= 0)
        return out;
    start.y = std::max(start.y, -scrollback_rows(t));
    std::vector<uint32_t> chain;
    SelectionPoint p = start;
    while (point_less(p, end) && p.y < t->rows) {
        FetchedLine line = fetch_line(t, p.y);
        int text_end = cols;
        bool line_break = false;
        if (!(line->lattr & LATTR_WRAPPED)) {
            text_end = trailing_blanks_start(*line, cols);
            line_break = point_less({p.y, text_end}, end);
        } else if (line->lattr & LATTR_WRAPPED2) {
            text_end = cols - 1;  // the padding cell before a wide character moved on
        }
        if (rect) {
            text_end = std::min(text_end, end.x);
            line_break = p.y < end.y;
        }
        for (; p.x < text_end && point_less(p, end); p.x++) {
            const ScreenCell& cell = line->cells[size_t(p.x)];
            if (cell.chr == UCSWIDE)
                continue;
            uint32_t attr = cell.attr & ATTR_MASK;
            DirectColours colours;
            if (attr & ATTR_DIRECT) {
                // The fields index the line's table, which is not copied.
                colours = line_colours_of(*line, attr);
                attr = attr_without_indices(attr);
            }
            append_unit(out, copied_char(t, cell.chr), attr, colours);
            combining_chars(*line, p.x, chain);
            for (uint32_t cc : chain)
                append_unit(out, copied_char(t, cc), attr, colours);
        }
        if (line_break) {
            append_unit(out, '\r', 0);
            append_unit(out, '\n', 0);
        }
        p = {p.y + 1, rect ? start.x : 0};
    }
    return out;
}

void terminal_mouse(TerminalEmulator* t, MouseButton raw, MouseButton meaning, MouseAction action, int x, int y,
                    bool shift, bool ctrl, bool alt)
{
    if (t->rows <= 0 || t->cols <= 0)
        return;
    Selection& s = t->sel;
    const bool reporting = t->modes.xterm_mouse && !t->conf.NoMouseReporting && !(t->conf.MouseOverride && shift);
    const bool starting = s.state == SelectionState::AboutToDrag || s.state == SelectionState::Dragging;

    if (y < 0) {
        y = 0;
        if (action == MouseAction::Drag && !reporting)
            terminal_scroll_view(t, 0, -1);
    }
    if (y >= t->rows) {
        y = t->rows - 1;
        if (action == MouseAction::Drag && !reporting)
            terminal_scroll_view(t, 0, 1);
    }
    if (x < 0) {
        if (y > 0) {
            x = t->cols - 1;
            y--;
        } else {
            x = 0;
        }
    }
    x = std::min(x, t->cols - 1);

    if (reporting && !starting) {
        send_mouse_report(t, raw, action, x, y, shift, ctrl);
        return;
    }
    if (action == MouseAction::Move)
        return;  // plain motion only ever goes to the host

    SelectionPoint pos{y + t->view_top, x};
    {
        FetchedLine line = fetch_line(t, pos.y);
        if ((line->lattr & LATTR_MODE) != LATTR_NORM)
            pos.x /= 2;
    }
    // A reordered row is selected in its logical order.
    if (const BidiRow* b = bidi_drawn(t, y); b && size_t(pos.x) < b->backward.size())
        pos.x = b->backward[size_t(pos.x)];

    const bool default_rect = alt != bool(t->conf.RectSelect);
    if (s.state == SelectionState::None)
        s.rect = default_rect;

    if (meaning == MouseButton::Select && action == MouseAction::Click) {
        if (ctrl)
            open_address_at(t, pos);
        selection_clear(t);
        s.state = SelectionState::AboutToDrag;
        s.rect = default_rect;
        s.start = s.end = s.anchor = pos;
        s.unit = SelectionUnit::Character;
    } else if (meaning == MouseButton::Select &&
               (action == MouseAction::DoubleClick || action == MouseAction::TripleClick)) {
        selection_clear(t);
        s.unit = action == MouseAction::DoubleClick ? SelectionUnit::Word : SelectionUnit::Line;
        s.state = SelectionState::Dragging;
        s.start = s.anchor = pos;
        s.end = point_next(t, pos);
        spread(t);
    } else if ((meaning == MouseButton::Select && action == MouseAction::Drag) ||
               (meaning == MouseButton::Extend && action != MouseAction::Release)) {
        if (s.state == SelectionState::AboutToDrag && point_equal(pos, s.anchor))
            return;
        if (meaning == MouseButton::Extend && action != MouseAction::Drag && s.state == SelectionState::Selected) {
            // The anchor goes to the end further from the click.
            if (!s.rect) {
                long dist = long(pos.y - s.start.y) * (t->cols + 1) + (pos.x - s.start.x);
                long len = long(s.end.y - s.start.y) * (t->cols + 1) + (s.end.x - s.start.x);
                s.anchor = dist * 2 < len ? point_prev(t, s.end) : s.start;
            } else {
                s.anchor.x = 2 * pos.x < s.start.x + s.end.x ? s.end.x - 1 : s.start.x;
                s.anchor.y = 2 * pos.y < s.start.y + s.end.y ? s.end.y : s.start.y;
            }
            s.state = SelectionState::Dragging;
        }
        if (s.state != SelectionState::AboutToDrag && s.state != SelectionState::Dragging)
            s.anchor = pos;
        s.state = SelectionState::Dragging;
        if (!s.rect) {
            if (point_less(pos, s.anchor)) {
                s.start = pos;
                s.end = point_next(t, s.anchor);
            } else {
                s.start = s.anchor;
                s.end = point_next(t, pos);
            }
        } else {
            s.start = {std::min(pos.y, s.anchor.y), std::min(pos.x, s.anchor.x)};
            s.end = {std::max(pos.y, s.anchor.y), std::max(pos.x, s.anchor.x) + 1};
        }
        spread(t);
    } else if ((meaning == MouseButton::Select || meaning == MouseButton::Extend) && action == MouseAction::Release) {
        if (s.state == SelectionState::Dragging) {
            copy_region(t, s.start, s.end, s.rect, false);
            s.state = SelectionState::Selected;
        } else {
            s.state = SelectionState::None;
        }
        // Output held back while dragging is shown now.
        if (!t->inbuf.empty())
            terminal_feed(t, 0, "", 0);
    } else if (meaning == MouseButton::Paste && is_click(action)) {
        if (t->frontend)
            t->frontend->begin_clipboard_paste();
    }
    schedule_update(t);
}

void terminal_deselect(TerminalEmulator* t)
{
    selection_clear(t);
    schedule_update(t);
}

void terminal_copy_all(TerminalEmulator* t)
{
    if (t->rows <= 0)
        return;
    SelectionPoint top{-scrollback_rows(t), 0};
    SelectionPoint bottom{last_used_row(t), t->cols};
    copy_region(t, top, bottom, false, true);
}
