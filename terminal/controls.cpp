// C0 controls, the bell and the answerback.
#include <algorithm>

#include "terminal/interpreter.h"
#include "utils/frontend_services.h"
#include "utils/strings.h"

namespace {

// Sounds the bell unless too many came in a short time. Ticks of recent bells are queued in
// bell.times, those older than BellOverloadT are dropped, and BellOverloadN left in the queue
// start the silence.
void do_bell(TerminalEmulator* t)
{
    uint32_t now = term_ticks();
    if (!t->bell.overloaded)
        t->bell.times.push_back(now);
    // The unsigned difference survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 is 0x20
    // ticks.
    while (!t->bell.times.empty() && uint32_t(now - t->bell.times.front()) > uint32_t(t->conf.BellOverloadT))
        t->bell.times.pop_front();
    if (t->conf.BellOverload) {
        if (t->bell.overloaded) {
            // bell.last moves on with silent bells too, so the silence ends only after a gap of
            // BellOverloadS between two bells. The bell after that gap is heard.
            if (uint32_t(now - t->bell.last) >= uint32_t(t->conf.BellOverloadS))
                t->bell.overloaded = false;
        } else if (int(t->bell.times.size()) >= t->conf.BellOverloadN) {
            t->bell.overloaded = true;
        }
    }
    t->bell.last = now;
    if (!(t->conf.BellOverload && t->bell.overloaded)) {
        if (t->frontend)
            t->frontend->sound_bell(t->conf.Beep);
        if (t->conf.Beep == 2)
            visual_bell_start(t, false, 0);
    }
    display_event(t);
}

void send_answerback(TerminalEmulator* t)
{
    std::string out;
    const char* p = t->conf.Answerback.c_str();
    while (*p) {
        const char* next = nullptr;
        // next stays null unless a caret sequence was decoded; a caret that starts none is then
        // sent as itself.
        int c = *p == '^' ? parse_control_char(p, &next) : 0;
        if (next) {
            out.push_back(char(c));
            p = next;
        } else {
            out.push_back(*p++);
        }
    }
    if (t->ldisc && !out.empty())
        t->ldisc->ldisc_send_codepage(0, out.data(), int(out.size()), false);
}

}  // namespace

// Returns false when the compatibility level lacks the control. A value with no case here returns
// true and does nothing.
bool other_control(TerminalEmulator* t, uint32_t c)
{
    switch (c) {
    case 0x05:
        if (!compat(t, CL_ANSIMIN))
            return false;
        send_answerback(t);
        break;
    case 0x07:
        do_bell(t);
        break;
    case 0x09: {
        SelectionPoint from{t->cursor.row, t->cursor.col};
        // Moves at least one column, so a cursor already on a tab stop goes on to the next.
        do {
            t->cursor.col++;
        } while (t->cursor.col < t->cols - 1 && !t->tabs[size_t(t->cursor.col)]);
        // Only half the columns fit on such a row: with 80 columns the cursor stops at 39.
        if ((screen_line(t, t->cursor.row)->lattr & LATTR_MODE) != LATTR_NORM) {
            if (t->cursor.col >= t->cols / 2)
                t->cursor.col = std::max(t->cols / 2 - 1, 0);
        } else if (t->cursor.col >= t->cols) {
            t->cursor.col = t->cols - 1;
        }
        selection_check_overlap(t, from, {t->cursor.row, t->cursor.col + 1});
        display_event(t);
        break;
    }
    case 0x0B:
    case 0x0C:
        if (!compat(t, CL_VT100))
            return false;
        if (c == 0x0C && compat(t, CL_SCOANSI)) {
            move_cursor(t, 0, 0, 0);
            erase_region(t, false, false, true);
            t->view_top = 0;
            t->cursor.wrapnext = false;
            display_event(t);
            break;
        }
        control_linefeed(t, c);
        break;
    case 0x0E:  // shift out: G1
    case 0x0F:  // shift in: G0
        if (!compat(t, CL_VT100))
            return false;
        t->cursor.cset_slot = c == 0x0E;
        break;
    default:
        break;
    }
    return true;
}
