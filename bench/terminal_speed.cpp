// bench_terminal_speed [MEGABYTES [--ours-only]]
// Throughput of terminal_feed on a large mixed stream (colours, cursor
// motion, clears, UTF-8, line drawing, scrolling into the scrollback), and
// of an independent emulator library's screen layer on the same bytes,
// loaded at run time when it is installed. The library keeps no
// scrollback of its own: it is timed once dropping the lines scrolled off
// and once handing them to a caller that keeps 2000 of them, as ours does.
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

std::string make_stream(size_t target)
{
    std::mt19937 rng(7);
    std::string s = "\033%G";
    const char* words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit",
                           "\xe4\xb8\xad\xe6\x96\x87", "caf\xc3\xa9", "na\xc3\xafve", "\xce\xb1\xce\xb2\xce\xb3",
                           "\xe2\x94\x80\xe2\x94\x82", "0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"};
    char buf[64];
    while (s.size() < target) {
        switch (rng() % 16) {
        case 0:
        case 1:
        case 2:
            snprintf(buf, sizeof buf, "\033[%u;%um", unsigned(30 + rng() % 8), unsigned(40 + rng() % 8));
            s += buf;
            break;
        case 3:
            snprintf(buf, sizeof buf, "\033[38;5;%um", unsigned(rng() % 256));
            s += buf;
            break;
        case 4:
            s += "\033[0m";
            break;
        case 5:
            snprintf(buf, sizeof buf, "\033[%u;%uH", unsigned(1 + rng() % 24), unsigned(1 + rng() % 80));
            s += buf;
            break;
        case 6:
            s += rng() % 8 ? "\033[K" : "\033[J";
            break;
        case 7:
            s += "\033(0lqqqqqqqqk\033(B";
            break;
        case 8:
        case 9:
            s += "\r\n";
            break;
        default:
            for (int k = 0; k < 6; k++) {
                s += words[rng() % std::size(words)];
                s += ' ';
            }
            break;
        }
    }
    return s;
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double run_ours(const std::string& s, int rounds)
{
    SessionConfig conf = config_defaults();
    TerminalPtr term = terminal_create(conf, nullptr);
    terminal_resize(term.get(), 24, 80, 2000);
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; r++)
        for (size_t off = 0; off < s.size(); off += 4096)
            terminal_feed(term.get(), 0, s.data() + off, std::min<size_t>(4096, s.size() - off));
    return seconds_since(t0);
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
    std::vector<unsigned char> rows;   // a ring of lines of 80 cells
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
    double run(const std::string& s, int rounds, bool keep_scrollback)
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
        for (int r = 0; r < rounds; r++)
            for (size_t off = 0; off < s.size(); off += 4096)
                input_write(vt, s.data() + off, std::min<size_t>(4096, s.size() - off));
        double t = seconds_since(t0);
        vfree(vt);
        return t;
    }
};

} // namespace

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int main(int argc, char** argv)
{
    size_t mb = argc > 1 ? size_t(std::atoi(argv[1])) : 32;
    std::string s = make_stream(mb << 20);
    double total = double(s.size()) / 1e6;
    Reference ref;
    bool compare = argc <= 2 && ref.load();
    // Trials alternate between the two so that a noisy moment on a shared
    // machine hits both; each figure is the median of its trials.
    const int trials = 5;
    std::vector<double> ours, dropping, keeping;
    run_ours(s, 1);   // warm up
    if (compare)
        ref.run(s, 1, false);
    for (int k = 0; k < trials; k++) {
        ours.push_back(run_ours(s, 1));
        if (compare) {
            dropping.push_back(ref.run(s, 1, false));
            keeping.push_back(ref.run(s, 1, true));
        }
    }
    double ours_mbs = total / median(ours);
    std::printf("terminal_feed: %.1f MB, median of %d trials %.3f s: %.1f MB/s\n", total, trials, median(ours), ours_mbs);
    if (!compare) {
        std::printf("reference library not found: no comparison\n");
        return 0;
    }
    const struct {
        const char* name;
        const std::vector<double>& times;
    } refs[] = {{"reference, scrolled lines dropped:", dropping}, {"reference, scrolled lines kept:   ", keeping}};
    for (const auto& r : refs) {
        double mbs = total / median(r.times);
        std::printf("%s %.1f MB, median of %d trials %.3f s: %.1f MB/s, ratio %.2fx\n", r.name, total, trials,
                    median(r.times), mbs, ours_mbs / mbs);
    }
    return 0;
}
