// Paste: the clipboard's text goes to the host through the line
// discipline. A short text goes at once; a longer one a line at a time,
// each line waiting for the host's echo of its line end (at most 450 ms),
// and never while the backend already holds more than a limit, so a huge
// paste neither floods the connection's buffers nor freezes the window.
#include <algorithm>
#include <string_view>

#include "terminal/terminal.h"
#include "utils/frontend_services.h"
#include "utils/timers.h"

namespace {

constexpr size_t PASTE_AT_ONCE = 256;          // shorter texts skip the line pacing
constexpr int32_t PASTE_LINE_WAIT = 450;       // ms a line waits for its echo
constexpr size_t PASTE_PIECE = 4096;           // units handed over in one call at most
constexpr size_t PASTE_BACKLOG_LIMIT = 65536;  // backend bytes above which the paste waits
constexpr size_t PASTE_ROUND = 65536;          // units sent per continue call at most
constexpr int32_t PASTE_RETRY = 20;            // ms before a waiting paste looks again

constexpr std::u16string_view BRACKET_OPEN = u"\033[200~";
constexpr std::u16string_view BRACKET_CLOSE = u"\033[201~";

void send_units(TerminalEmulator* t, const char16_t* text, size_t len)
{
    if (t->ldisc && len > 0)
        t->ldisc->ldisc_send_unicode(text, int(len), false);
}

void send_units(TerminalEmulator* t, std::u16string_view s) { send_units(t, s.data(), s.size()); }

void paste_timer(void* ctx, int32_t)
{
    auto* t = static_cast<TerminalEmulator*>(ctx);
    t->paste.timer_armed = false;
    terminal_paste_continue(t);
}

// The paste resumes by itself too: nothing else may happen in the window
// while it waits for an echo or for the backend to drain.
void arm_retry(TerminalEmulator* t, int32_t delay)
{
    if (!t->paste.timer_armed) {
        t->paste.timer_armed = true;
        timer_queue_add(delay, paste_timer, t);
    }
}

void finish(TerminalEmulator* t)
{
    if (t->paste.bracketed)
        send_units(t, BRACKET_CLOSE);
    t->paste.text = std::u16string();
    t->paste.pos = 0;
    t->paste.active = t->paste.bracketed = t->paste.waiting = false;
}

// CR LF becomes CR; inside a bracketed paste the markers themselves are
// dropped, so the text cannot end the bracket early.
std::u16string prepare(const char16_t* text, size_t len, bool bracketed)
{
    std::u16string out;
    out.reserve(len);
    for (size_t i = 0; i < len; i++) {
        if (text[i] == u'\r' && i + 1 < len && text[i + 1] == u'\n') {
            out.push_back(u'\r');
            i++;
            continue;
        }
        out.push_back(text[i]);
        if (bracketed && text[i] == u'~') {
            std::u16string_view tail(out);
            for (std::u16string_view marker : {BRACKET_OPEN, BRACKET_CLOSE})
                if (tail.ends_with(marker)) {
                    out.resize(out.size() - marker.size());
                    break;
                }
        }
    }
    return out;
}

}  // namespace

void terminal_paste_text(TerminalEmulator* t, const char16_t* text, size_t len)
{
    terminal_bell_key_notice(t);
    terminal_cancel_paste(t);
    PasteState& p = t->paste;
    p.bracketed = t->modes.bracketed_paste;
    p.text = prepare(text, len, p.bracketed);
    p.pos = 0;
    p.active = true;
    p.waiting = false;
    if (p.bracketed)
        send_units(t, BRACKET_OPEN);
    if (p.text.size() < PASTE_AT_ONCE) {
        send_units(t, p.text.data(), p.text.size());
        finish(t);
    }
}

void terminal_paste_from_clipboard(TerminalEmulator* t)
{
    std::u16string text;
    if (t->frontend && t->frontend->fetch_clipboard_text(text))
        terminal_paste_text(t, text.data(), text.size());
}

void terminal_paste_continue(TerminalEmulator* t)
{
    PasteState& p = t->paste;
    if (!p.active)
        return;
    size_t sent = 0;
    while (p.pos < p.text.size()) {
        if (p.waiting) {
            int32_t since = tick_diff(int32_t(term_ticks()), int32_t(p.sent_at));
            if (since >= 0 && since < PASTE_LINE_WAIT) {
                arm_retry(t, PASTE_LINE_WAIT - since);
                return;
            }
            p.waiting = false;
        }
        if (sent >= PASTE_ROUND || (t->ldisc && t->ldisc->ldisc_backlog() > PASTE_BACKLOG_LIMIT)) {
            arm_retry(t, PASTE_RETRY);
            return;
        }
        size_t limit = std::min(p.text.size(), p.pos + PASTE_PIECE);
        size_t end = p.pos;
        while (end < limit && p.text[end] != u'\r')
            end++;
        bool line_end = end < limit;
        if (line_end)
            end++;
        send_units(t, p.text.data() + p.pos, end - p.pos);
        sent += end - p.pos;
        p.pos = end;
        // A bracketed paste is taken by the host as one block: no echo to await.
        if (line_end && !p.bracketed && p.pos < p.text.size()) {
            p.waiting = true;
            p.sent_at = term_ticks();
        }
    }
    finish(t);
}

void terminal_cancel_paste(TerminalEmulator* t)
{
    if (t->paste.active)
        finish(t);
}
