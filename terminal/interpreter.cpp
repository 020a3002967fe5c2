// Received bytes into the terminal: the grammar (terminal/parser.h) run
// with the emulator's actions, the queue of bytes that arrive while it
// runs, and the calls that answer the line discipline.
#include <cstring>
#include <vector>

#include "terminal/interpreter.h"

namespace {

// The caller's bytes first, then whatever was queued meanwhile (replies
// and echoes that fed the terminal again).
void term_out(TerminalEmulator* t, const unsigned char* data, size_t len)
{
    TerminalActions actions(t);
    parser_feed(t->parser, actions, data, len);
    while (!t->inbuf.empty()) {
        std::vector<unsigned char> queued;
        queued.swap(t->inbuf);
        parser_feed(t->parser, actions, queued.data(), queued.size());
    }
    printer_flush(t);
    if (t->conf.LogFlush && t->log)
        t->log->log_flush();
}

}  // namespace

int terminal_feed(TerminalEmulator* t, int /*stream*/, const char* data, size_t len)
{
    if (t->in_term_loop) {
        t->inbuf.insert(t->inbuf.end(), data, data + len);
        return 0;
    }
    t->in_term_loop = true;
    t->timers.cblinker = true;
    t->timers.cblink_pending = false;
    reschedule_cursor_blink(t);
    schedule_update(t);
    if (t->sel.state == SelectionState::Dragging || t->rows <= 0) {
        // Held until the selection drag ends (or the terminal has a size).
        t->inbuf.insert(t->inbuf.end(), data, data + len);
    } else if (!t->inbuf.empty()) {
        t->inbuf.insert(t->inbuf.end(), data, data + len);
        term_out(t, nullptr, 0);
    } else {
        term_out(t, reinterpret_cast<const unsigned char*>(data), len);
    }
    t->in_term_loop = false;
    return 0;
}

void terminal_write_untrusted(TerminalEmulator* t, const char* data, size_t len)
{
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)data[i];
        if (c == '\n')
            terminal_feed(t, 0, "\r\n", 2);
        else if (c < 0x20 || (c >= 0x80 && c < 0xA0))
            continue;
        else
            terminal_feed(t, 0, data + i, 1);
    }
}

std::optional<std::string> terminal_tty_mode(TerminalEmulator* t, const char* mode)
{
    if (std::strcmp(mode, "ERASE") != 0)
        return std::nullopt;
    return t->conf.BackspaceIsDelete ? "^?" : "^H";
}

void terminal_bell_key_notice(TerminalEmulator* t)
{
    t->bell.overloaded = false;
    t->bell.times.clear();
}
