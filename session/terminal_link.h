// Connects a line discipline to the terminal emulator: the terminal's host
// echo and editing requests and UTF-8 mode, and the road for the
// terminal's replies to the host.
#pragma once

#include <memory>

#include "backends/line_discipline.h"

struct TerminalEmulator;

// The link must not outlive the terminal.
class TerminalLink : public LineDisciplineTerminal {
public:
    // tables: the process's character-set tables (owned by the front end).
    TerminalLink(TerminalEmulator* term, const CharsetTables* tables);
    ~TerminalLink() override;

    bool host_local_echo() const override;
    bool host_local_edit() const override;
    bool utf8_mode() const override;
    const CharsetTables* charset_tables() const override { return tables_; }
    void attach_line_discipline(LineDiscipline* ldisc) override;

private:
    class Replies;
    TerminalEmulator* term_;
    const CharsetTables* tables_;
    std::unique_ptr<Replies> replies_;  // opaque: this header needs no terminal types
};
