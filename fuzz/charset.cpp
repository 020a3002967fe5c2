// The line character sets: host output decoded by the terminal under
// each line code page of the list (UTF-8, the built-in tables, the
// system's code pages) and read back as text, and the code-page
// conversions both ways, the double-byte system code pages included.
#include <iterator>
#include <string>
#include <vector>

#include "charset/charset_tables.h"
#include "charset/codepage_names.h"
#include "config/session_config.h"
#include "fuzz/fuzz_input.h"
#include "terminal/screen_text.h"
#include "terminal/terminal.h"

namespace {

// System code pages the conversions take beside the list's: double-byte
// ones and a few single-byte ones the list names differently.
const int kSystemCodepages[] = {0, 1, 437, 850, 866, 874, 932, 936, 949, 950, 1252, 20866, 28591, CODEPAGE_UTF8};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const char* name = codepage_list_name(in.byte() % CODEPAGE_LIST_SIZE);
    SessionConfig conf = config_defaults();
    conf.LineCodePage.assign(name);
    conf.UTF8Override = in.byte() & 1;
    conf.FontVTMode = in.byte() % 5;
    conf.ScrollbackLines = 0;
    CharsetTables tables;
    build_charset_tables(conf, tables);
    TerminalPtr term = terminal_create(conf, &tables, nullptr);
    terminal_resize(term.get(), 4, 40, 0);
    int codepage = codepage_from_name(name);

    while (!in.empty()) {
        std::string_view chunk = in.piece(1024);
        switch (in.byte() % 3) {
        case 0:
            terminal_feed(term.get(), 0, chunk.data(), chunk.size());
            for (int row = 0; row < 4; ++row)
                terminal_row_text(term.get(), row);
            break;
        case 1: {
            // Bytes to text and back through the line tables.
            int cp = in.byte() & 1 ? codepage : kSystemCodepages[in.byte() % std::size(kSystemCodepages)];
            std::vector<char16_t> text(chunk.size() + 1);
            int n = codepage_to_unicode(cp, chunk.data(), int(chunk.size()), text.data(), int(text.size()));
            if (n < 0 || size_t(n) > text.size())
                __builtin_trap();
            std::vector<char> back(4 * size_t(n) + 8);
            bool used_default = false;
            int m = unicode_to_codepage(cp, text.data(), n, back.data(), int(back.size()), nullptr, &used_default,
                                        cp == codepage ? &tables : nullptr);
            if (m < 0 || size_t(m) > back.size())
                __builtin_trap();
            break;
        }
        default: {
            // Arbitrary UTF-16 (lone surrogates too) into the code page.
            std::vector<char16_t> text(chunk.size() / 2);
            for (size_t i = 0; i < text.size(); ++i)
                text[i] = char16_t(uint8_t(chunk[2 * i]) << 8 | uint8_t(chunk[2 * i + 1]));
            std::vector<char> out(1 + in.byte());
            bool used_default = false;
            int m = unicode_to_codepage(codepage, text.data(), int(text.size()), out.data(), int(out.size()), "?",
                                        &used_default, &tables);
            if (m < 0 || size_t(m) > out.size())
                __builtin_trap();
            codepage_is_lead_byte(codepage, uint8_t(in.byte()));
            break;
        }
        }
    }
    return 0;
}
