// vireo-replay FILE [COLUMNS ROWS] [--attrs] [--charset NAME]: feeds the
// bytes of FILE to a terminal of that size with default settings (or the
// line character set named) and prints the screen.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "charset/charset_tables.h"
#include "config/session_config.h"
#include "terminal/screen_text.h"
#include "terminal/terminal.h"

// Returns the exit status so that callers can write `return usage()`. Bad arguments give 2, while
// a file that cannot be opened or read gives 1.
static int usage()
{
    std::fprintf(stderr, "usage: vireo-replay FILE [COLUMNS ROWS] [--attrs] [--charset NAME]\n");
    return 2;
}

int main(int argc, char** argv)
{
    bool attrs = false;
    const char* charset = nullptr;
    std::vector<const char*> args;
    // Options may stand anywhere among the positional arguments. A `--charset` with no name after
    // it counts as positional, so `FILE --charset` makes two arguments and ends in the usage
    // message.
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--attrs") == 0)
            attrs = true;
        else if (std::strcmp(argv[i], "--charset") == 0 && i + 1 < argc)
            charset = argv[++i];
        else
            args.push_back(argv[i]);
    }
    // The size comes as a pair, so two positional arguments are refused.
    if (args.size() != 1 && args.size() != 3)
        return usage();
    int cols = 80, rows = 24;
    if (args.size() == 3) {
        char* end;
        cols = int(std::strtol(args[1], &end, 10));
        // Text left after the number, as in `80x`, is refused through `*end`; an empty argument
        // parses as 0 and fails the range.
        if (*end || cols < 1 || cols > 10000)
            return usage();
        rows = int(std::strtol(args[2], &end, 10));
        if (*end || rows < 1 || rows > 10000)
            return usage();
    }
    FILE* f = std::fopen(args[0], "rb");
    if (!f) {
        std::perror(args[0]);
        return 1;
    }
    SessionConfig conf = config_defaults();
    if (charset)
        conf.LineCodePage = charset;
    CharsetTables tables;
    // The tables are built from conf, so the character set has to be in place by now. They are
    // declared before the terminal that is given their address, and so outlive it.
    build_charset_tables(conf, tables);
    TerminalPtr term = terminal_create(conf, &tables, nullptr);
    terminal_resize(term.get(), rows, cols, conf.ScrollbackLines);
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        terminal_feed(term.get(), 0, buf, n);
    // A screen from half a stream would pass for the whole one.
    bool failed = std::ferror(f) != 0;
    // The error flag had to be read first, as the stream is gone after this.
    std::fclose(f);
    if (failed) {
        std::fprintf(stderr, "%s: read error\n", args[0]);
        return 1;
    }
    for (int y = 0; y < rows; y++) {
        std::string text = terminal_row_text(term.get(), y);
        std::printf("%s\n", text.c_str());
        if (attrs) {
            std::string a = terminal_row_attrs(term.get(), y);
            if (!a.empty())
                std::printf("  @ %s\n", a.c_str());
        }
    }
    return 0;
}
