// bench_terminal_speed [MEGABYTES [--ours-only | --breakdown] [mixed | utf8]]
// Throughput of terminal_feed on two large streams, and of an independent
// emulator library's screen layer on the same bytes, loaded at run time
// when it is installed. The mixed stream has colours, cursor motion,
// clears, some UTF-8, line drawing and scrolling into the scrollback; the
// utf8 stream is mostly non-ASCII text with a colour change every word or
// two, scrolling line after line. A stream name runs that one alone. Also
// printed: the memory each scrollback line holds at the end of a pass. The library keeps no
// scrollback of its own: it is timed once dropping the lines scrolled off
// and once handing them to a caller that keeps 2000 of them, as ours does.
// --breakdown times both on the stream with each kind of event left out
// in turn, to show where each spends its time.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "config/session_config.h"
#include "terminal/terminal.h"

namespace {

// The kinds of event in the stream, for --breakdown.
enum EventKind : unsigned {
    kColours = 1,      // SGR: eight-colour pairs, a 256-colour foreground, a reset
    kCursor = 2,       // cursor positioning
    kErase = 4,        // erase in line or display
    kLineDrawing = 8,  // a rule in the line-drawing set
    kNewLine = 16,     // CR LF
    kWords = 32,       // text
    kUtf8Words = 64,   // the non-ASCII words, as ASCII of the same length
};

// The stream: events until it is target bytes long, or with events
// given, that many. The kinds of event in leave_out are left out, but the
// same numbers are drawn, so the rest of the stream is unchanged.
std::string make_stream(size_t target, unsigned leave_out = 0, size_t* events = nullptr)
{
    std::mt19937 rng(7);
    std::string s = "\033%G";
    const char* words[] = {"lorem",
                           "ipsum",
                           "dolor",
                           "sit",
                           "amet",
                           "consectetur",
                           "adipiscing",
                           "elit",
                           "\xe4\xb8\xad\xe6\x96\x87",
                           "caf\xc3\xa9",
                           "na\xc3\xafve",
                           "\xce\xb1\xce\xb2\xce\xb3",
                           "\xe2\x94\x80\xe2\x94\x82",
                           "0123456789",
                           "ABCDEFGHIJKLMNOPQRSTUVWXYZ"};
    const char* ascii_words[] = {"lorem",       "ipsum",      "dolor",  "sit",        "amet",
                                 "consectetur", "adipiscing", "elit",   "zhongw",     "cafee",
                                 "naiive",      "alfbgm",     "boxbox", "0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"};
    const char* const* vocabulary = leave_out & kUtf8Words ? ascii_words : words;
    char buf[64];
    auto add = [&](unsigned kind, const char* text) {
        if (!(leave_out & kind))
            s += text;
    };
    const size_t wanted = events && *events ? *events : 0;
    size_t n = 0;
    for (; wanted ? n < wanted : s.size() < target; n++) {
        switch (rng() % 16) {
        case 0:
        case 1:
        case 2:
            snprintf(buf, sizeof buf, "\033[%u;%um", unsigned(30 + rng() % 8), unsigned(40 + rng() % 8));
            add(kColours, buf);
            break;
        case 3:
            snprintf(buf, sizeof buf, "\033[38;5;%um", unsigned(rng() % 256));
            add(kColours, buf);
            break;
        case 4:
            add(kColours, "\033[0m");
            break;
        case 5:
            snprintf(buf, sizeof buf, "\033[%u;%uH", unsigned(1 + rng() % 24), unsigned(1 + rng() % 80));
            add(kCursor, buf);
            break;
        case 6:
            add(kErase, rng() % 8 ? "\033[K" : "\033[J");
            break;
        case 7:
            add(kLineDrawing, "\033(0lqqqqqqqqk\033(B");
            break;
        case 8:
        case 9:
            add(kNewLine, "\r\n");
            break;
        default:
            for (int k = 0; k < 6; k++) {
                add(kWords, vocabulary[rng() % std::size(words)]);
                add(kWords, " ");
            }
            break;
        }
    }
    if (events)
        *events = n;
    return s;
}

// Mostly non-ASCII words (two- and three-byte characters, some wide, the
// odd four-byte one), most of them in a colour of their own: eight and
// 256 colours, now and then 24-bit, bold and resets; lines end with CR LF
// so that the screen scrolls.
std::string make_utf8_stream(size_t target)
{
    std::mt19937 rng(11);
    std::string s = "\033%G";
    const char* words[] = {"\xce\xba\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1",  // Greek
                           "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",              // Cyrillic
                           "\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb",
                           "gr\xc3\xb6\xc3\x9f\x65",
                           "\xc3\xa9t\xc3\xa9",
                           "\xc5\xbc\xc3\xb3\xc5\x82w",
                           "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",  // wide
                           "\xe4\xb8\xad\xe6\x96\x87",
                           "\xe3\x81\x8b\xe3\x81\xaa",
                           "\xe2\x80\x9cquoted\xe2\x80\x9d",
                           "\xe2\x94\x9c\xe2\x94\x80\xe2\x94\x80",
                           "\xe2\x86\x92",
                           "\xf0\x9f\x99\x82",
                           "file.txt",
                           "-rw-r--r--"};
    char buf[64];
    while (s.size() < target) {
        for (int w = 0, n = 4 + int(rng() % 8); w < n; w++) {
            switch (rng() % 12) {
            case 0:
            case 1:
            case 2:
                snprintf(buf, sizeof buf, "\033[%um", unsigned(30 + rng() % 8));
                s += buf;
                break;
            case 3:
            case 4:
                snprintf(buf, sizeof buf, "\033[38;5;%um", unsigned(rng() % 256));
                s += buf;
                break;
            case 5:
                snprintf(buf, sizeof buf, "\033[1;%um", unsigned(90 + rng() % 8));
                s += buf;
                break;
            case 6:
                snprintf(buf, sizeof buf, "\033[38;2;%u;%u;%um", unsigned(rng() % 256), unsigned(rng() % 256),
                         unsigned(rng() % 256));
                s += buf;
                break;
            case 7:
                s += "\033[0m";
                break;
            default:
                break;
            }
            s += words[rng() % std::size(words)];
            s += ' ';
        }
        s += "\r\n";
    }
    return s;
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// What the scrollback holds per line after a pass: its bytes (the line
// records and the storage they own) over its lines.
double scrollback_bytes_per_line(TerminalEmulator* term)
{
    const int n = term->scrollback.size();
    if (!n)
        return 0;
    size_t bytes = 0;
    for (int i = 0; i < n; i++) {
        const std::string& line = term->scrollback.at(i);
        bytes += sizeof line + (line.capacity() > 15 ? line.capacity() + 1 : 0);
    }
    return double(bytes) / n;
}

// One timed pass; with bytes_per_line, the scrollback's memory per line
// at its end.
double run_ours(const std::string& s, double* bytes_per_line = nullptr)
{
    SessionConfig conf = config_defaults();
    TerminalPtr term = terminal_create(conf, nullptr);
    terminal_resize(term.get(), 24, 80, 2000);
    auto t0 = std::chrono::steady_clock::now();
    for (size_t off = 0; off < s.size(); off += 4096)
        terminal_feed(term.get(), 0, s.data() + off, std::min<size_t>(4096, s.size() - off));
    double t = seconds_since(t0);
    if (bytes_per_line)
        *bytes_per_line = scrollback_bytes_per_line(term.get());
    return t;
}

// What the reference library hands its embedder for each line scrolled
// off the top: the embedder keeps it, as a terminal with scrollback must.
// Only the size of the library's cell matters here (40 bytes in the
// versions this was written against), and the order of its screen
// callbacks, of which only the seventh is given.
constexpr size_t kRefCellBytes = 40;
struct RefScreenCallbacks {
    void* before[6] = {};
    int (*sb_pushline)(int cols, const void* cells, void* user) = nullptr;
    void* sb_popline = nullptr;
};

struct RefScrollback {
    std::vector<unsigned char> rows;  // a ring of lines of 80 cells
    size_t lines = 2000, next = 0;
    static int push(int cols, const void* cells, void* user)
    {
        auto* sb = static_cast<RefScrollback*>(user);
        size_t n = std::min<size_t>(size_t(cols), 80) * kRefCellBytes;
        std::memcpy(sb->rows.data() + (sb->next % sb->lines) * 80 * kRefCellBytes, cells, n);
        sb->next++;
        return 1;
    }
};

// The few entry points of the reference library, found with dlsym.
struct Reference {
    void* lib = nullptr;
    void* (*vnew)(int, int) = nullptr;
    void (*set_utf8)(void*, int) = nullptr;
    void* (*obtain_screen)(void*) = nullptr;
    void (*screen_reset)(void*, int) = nullptr;
    void (*enable_altscreen)(void*, int) = nullptr;
    size_t (*input_write)(void*, const char*, size_t) = nullptr;
    void (*vfree)(void*) = nullptr;
    void (*set_callbacks)(void*, const RefScreenCallbacks*, void*) = nullptr;

    bool load()
    {
        lib = dlopen("libvterm.so.0", RTLD_NOW);
        if (!lib)
            return false;
        vnew = reinterpret_cast<decltype(vnew)>(dlsym(lib, "vterm_new"));
        set_utf8 = reinterpret_cast<decltype(set_utf8)>(dlsym(lib, "vterm_set_utf8"));
        obtain_screen = reinterpret_cast<decltype(obtain_screen)>(dlsym(lib, "vterm_obtain_screen"));
        screen_reset = reinterpret_cast<decltype(screen_reset)>(dlsym(lib, "vterm_screen_reset"));
        enable_altscreen = reinterpret_cast<decltype(enable_altscreen)>(dlsym(lib, "vterm_screen_enable_altscreen"));
        input_write = reinterpret_cast<decltype(input_write)>(dlsym(lib, "vterm_input_write"));
        vfree = reinterpret_cast<decltype(vfree)>(dlsym(lib, "vterm_free"));
        set_callbacks = reinterpret_cast<decltype(set_callbacks)>(dlsym(lib, "vterm_screen_set_callbacks"));
        return vnew && set_utf8 && obtain_screen && screen_reset && enable_altscreen && input_write && vfree &&
               set_callbacks;
    }
    // With keep_scrollback the lines scrolled off are kept by the caller,
    // 2000 of them, as in our run; without, the library drops them.
    double run(const std::string& s, bool keep_scrollback)
    {
        void* vt = vnew(24, 80);
        set_utf8(vt, 1);
        void* screen = obtain_screen(vt);
        RefScreenCallbacks callbacks;
        RefScrollback scrollback;
        if (keep_scrollback) {
            scrollback.rows.resize(scrollback.lines * 80 * kRefCellBytes);
            callbacks.sb_pushline = RefScrollback::push;
            set_callbacks(screen, &callbacks, &scrollback);
        }
        enable_altscreen(screen, 1);
        screen_reset(screen, 1);
        auto t0 = std::chrono::steady_clock::now();
        for (size_t off = 0; off < s.size(); off += 4096)
            input_write(vt, s.data() + off, std::min<size_t>(4096, s.size() - off));
        double t = seconds_since(t0);
        vfree(vt);
        return t;
    }
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Seconds for one pass: ours, and the reference dropping and keeping its
// scrolled-off lines (0 without the reference).
struct Times {
    double ours = 0, dropping = 0, keeping = 0;
    double bytes_per_line = 0;  // ours, in the scrollback
};

// The median of trials passes over s for each of the three. Trials
// alternate between them so that a noisy moment on a shared machine hits
// all three.
Times time_stream(const std::string& s, Reference* ref, int trials)
{
    std::vector<double> ours, dropping, keeping;
    Times t;
    run_ours(s, &t.bytes_per_line);  // warm up
    if (ref)
        ref->run(s, false);
    for (int k = 0; k < trials; k++) {
        ours.push_back(run_ours(s));
        if (ref) {
            dropping.push_back(ref->run(s, false));
            keeping.push_back(ref->run(s, true));
        }
    }
    t.ours = median(ours);
    if (ref) {
        t.dropping = median(dropping);
        t.keeping = median(keeping);
    }
    return t;
}

// Each kind of event left out in turn: the share of the full stream's time
// that it took, for ours and the reference, and the ratios without it.
// Each variant is timed in alternation with the full stream, so that each
// share compares runs made close together.
void breakdown(size_t target, Reference& ref)
{
    size_t events = 0;
    const std::string full = make_stream(target, 0, &events);
    std::printf("%zu events, %.1f MB. Share of the time each kind of event takes (for the reference, dropping and "
                "keeping its lines), and the ratios to the reference without it:\n",
                events, double(full.size()) / 1e6);
    std::printf("  %-36s %7s %7s %7s   %s\n", "left out", "ours", "drop", "keep", "ratios dropping / keeping");
    const struct {
        const char* name;
        unsigned kinds;
    } variants[] = {
        {"colours (SGR)", kColours},
        {"cursor positioning", kCursor},
        {"erase in line or display", kErase},
        {"line drawing", kLineDrawing},
        {"CR LF", kNewLine},
        {"text", kWords},
        {"non-ASCII words (ASCII instead)", kUtf8Words},
    };
    run_ours(full);  // warm up
    ref.run(full, false);
    for (const auto& v : variants) {
        size_t n = events;
        const std::string part = make_stream(target, v.kinds, &n);
        // Each trial times the stream with and without the kind back to
        // back, for each of the three, and takes the quotient of the two.
        std::vector<double> ours, dropping, keeping, ratio_dropping, ratio_keeping;
        for (int k = 0; k < 5; k++) {
            const double a = run_ours(full), b = run_ours(part);
            const double c = ref.run(full, false), d = ref.run(part, false);
            const double e = ref.run(full, true), f = ref.run(part, true);
            ours.push_back(b / a);
            dropping.push_back(d / c);
            keeping.push_back(f / e);
            ratio_dropping.push_back(d / b);
            ratio_keeping.push_back(f / b);
        }
        auto share = [](const std::vector<double>& quotients) { return 100.0 * (1.0 - median(quotients)); };
        std::printf("  %-36s %6.1f%% %6.1f%% %6.1f%%   %.2fx / %.2fx\n", v.name, share(ours), share(dropping),
                    share(keeping), median(ratio_dropping), median(ratio_keeping));
    }
    std::printf("Leaving a kind out can change what the rest costs: without cursor positioning more lines scroll, "
                "so its share is negative.\n");
}

// Times one stream and prints its figures.
void report(const char* name, const std::string& s, Reference* ref)
{
    double total = double(s.size()) / 1e6;
    const int trials = 5;
    const Times t = time_stream(s, ref, trials);
    double ours_mbs = total / t.ours;
    std::printf("%s stream, terminal_feed: %.1f MB, median of %d trials %.3f s: %.1f MB/s; scrollback %.0f bytes a "
                "line\n",
                name, total, trials, t.ours, ours_mbs, t.bytes_per_line);
    if (!ref)
        return;
    const struct {
        const char* name;
        double time;
    } refs[] = {{"reference, scrolled lines dropped:", t.dropping}, {"reference, scrolled lines kept:   ", t.keeping}};
    for (const auto& r : refs) {
        double mbs = total / r.time;
        std::printf("  %s %.1f MB, median of %d trials %.3f s: %.1f MB/s, ratio %.2fx\n", r.name, total, trials,
                    r.time, mbs, ours_mbs / mbs);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    size_t mb = argc > 1 ? size_t(std::atoi(argv[1])) : 32;
    bool ours_only = false, split = false;
    const char* only = nullptr;
    for (int k = 2; k < argc; k++) {
        if (std::strcmp(argv[k], "--ours-only") == 0)
            ours_only = true;
        else if (std::strcmp(argv[k], "--breakdown") == 0)
            split = true;
        else if (std::strcmp(argv[k], "mixed") == 0 || std::strcmp(argv[k], "utf8") == 0)
            only = argv[k];
    }
    Reference ref;
    bool compare = !ours_only && ref.load();
    if (split) {
        if (!compare) {
            std::printf("reference library not found: no breakdown\n");
            return 1;
        }
        breakdown(mb << 20, ref);
        return 0;
    }
    if (!compare && !ours_only)
        std::printf("reference library not found: no comparison\n");
    if (!only || std::strcmp(only, "mixed") == 0)
        report("mixed", make_stream(mb << 20), compare ? &ref : nullptr);
    if (!only || std::strcmp(only, "utf8") == 0)
        report("utf8", make_utf8_stream(mb << 20), compare ? &ref : nullptr);
    return 0;
}
