/*
 * Carries what the terminal emulator sends out to the attached line discipline, and answers that
 * discipline's questions about echo, editing and UTF-8 from the terminal's present state. The
 * adapter defined here stands between the two: the terminal points to it, and it points to the
 * discipline. Attaching sets both pointers and detaching clears both; without a discipline, sends
 * are dropped.
 */
#include "session/terminal_link.h"

#include "backends/backend.h"
#include "terminal/terminal.h"

// The terminal's replies go through the line discipline like typed input.
class TerminalLink::Replies : public TerminalLdisc {
public:
    LineDiscipline* ldisc = nullptr;
    void ldisc_send(const char* data, int len, bool interactive) override
    {
        if (ldisc)
            line_discipline_send(ldisc, data, len, interactive);
    }
    void ldisc_send_codepage(int codepage, const char* data, int len, bool interactive) override
    {
        if (ldisc)
            line_discipline_send_codepage(ldisc, codepage, data, len, interactive);
    }
    void ldisc_update() override
    {
        if (ldisc)
            line_discipline_update(ldisc);
    }
    void ldisc_send_unicode(const char16_t* text, int len, bool interactive) override
    {
        if (ldisc)
            line_discipline_send_unicode(ldisc, text, len, interactive);
    }
    size_t ldisc_backlog() const override
    {
        // The backlog function is optional in a backend, so a missing one counts as nothing
        // queued.
        if (!ldisc || !ldisc->backend() || !ldisc->backend_handle() || !ldisc->backend()->send_buffer_size)
            return 0;
        return ldisc->backend()->send_buffer_size(ldisc->backend_handle());
    }
};

TerminalLink::TerminalLink(TerminalEmulator* term, const CharsetTables* tables)
    : term_(term), tables_(tables), replies_(std::make_unique<Replies>())
{}

TerminalLink::~TerminalLink()
{
    // The adapter dies with this object, so the terminal must let go of it; a different adapter
    // installed since then is left alone.
    if (term_ && term_->ldisc == replies_.get())
        terminal_set_ldisc(term_, nullptr);
}

bool TerminalLink::host_local_echo() const { return term_ && term_->modes.term_echoing; }
bool TerminalLink::host_local_edit() const { return term_ && term_->modes.term_editing; }
bool TerminalLink::utf8_mode() const { return term_ && term_->cursor.utf8; }

void TerminalLink::attach_line_discipline(LineDiscipline* ldisc)
{
    replies_->ldisc = ldisc;
    if (term_)
        terminal_set_ldisc(term_, ldisc ? replies_.get() : nullptr);
}
