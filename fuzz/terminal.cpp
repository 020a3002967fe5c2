// The terminal interpreter: chunks of host output with resizes, mode
// changes (a different configuration) and scrolling of the view between
// them.
#include <memory>

#include "charset/charset_tables.h"
#include "config/session_config.h"
#include "fuzz/fuzz_input.h"
#include "terminal/terminal.h"

// Runs a single terminal, created without front-end services, through steps picked by input bytes:
// five values in eight feed it output, the rest resize, reconfigure or scroll. Configuration
// changes stay in force for the steps after them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    SessionConfig conf = config_defaults();
    // Gives the view some history to scroll through.
    conf.ScrollbackLines = 50;
    CharsetTables tables;
    build_charset_tables(conf, tables);
    TerminalPtr term = terminal_create(conf, &tables, nullptr);
    terminal_resize(term.get(), 24, 80, conf.ScrollbackLines);
    while (!in.empty()) {
        switch (in.byte() % 8) {
        case 0:
            terminal_resize(term.get(), 1 + in.byte() % 60, 1 + in.byte() % 200, in.byte() % 100);
            break;
        case 1:
            conf.UTF8Override = in.byte() & 1;
            conf.LineCodePage.assign(in.byte() & 1 ? "UTF-8" : "ISO-8859-1:1998 (Latin-1, West Europe)");
            conf.DECOriginMode = in.byte() & 1;
            conf.AutoWrapMode = in.byte() & 1;
            conf.LFImpliesCR = in.byte() & 1;
            // The tables depend on the settings just changed, so they are rebuilt before the
            // terminal takes the new configuration.
            build_charset_tables(conf, tables);
            terminal_reconfigure(term.get(), conf);
            break;
        case 2:
            // The first number is -1, 0 or 1; the second is a signed byte, so 255 becomes -1.
            terminal_scroll_view(term.get(), in.byte() % 3 - 1, int(int8_t(in.byte())));
            break;
        default: {
            std::string_view chunk = in.piece(4096);
            terminal_feed(term.get(), 0, chunk.data(), chunk.size());
            break;
        }
        }
    }
    return 0;
}
