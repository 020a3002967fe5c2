// vireo-cli: the session a command line names, run on standard input and
// output. Takes the same command line as the Windows program.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "backends/backend.h"
#include "config/command_line.h"
#include "config/posix/file_store.h"
#include "config/settings.h"
#include "console/console_frontend.h"
#include "net/net.h"
#include "net/posix/poll_events.h"
#include "session/backend_table.h"
#include "utils/secret.h"
#include "utils/ticks.h"
#include "utils/timers.h"

namespace {

// Turns the argument words back into one command line, has it parsed into a SessionConfig, opens
// the backend for that protocol and runs a single poll loop until the session ends or standard
// output is lost. In the loop, input goes from descriptor 0 to the backend, while received data
// sits in the ConsoleFrontEnd queues until descriptors 1 and 2 accept it. Signal handlers only set
// a flag, write a byte to a pipe, or restore the terminal and die. The terminal state is global,
// so the destructor, the atexit hook and the handlers can all put it back.
const char usage_text[] = "Usage: vireo-cli [options] [user@]host [port]\n"
                          "       vireo-cli -serial [-sercfg settings] line\n"
                          "       vireo-cli @session\n"
                          "Connects to host and passes standard input and output through the\n"
                          "connection (a terminal is put in raw mode). Settings come from\n"
                          "\"Default Settings\" of the saved sessions, then the options.\n"
                          "Options:\n"
                          "  -ssh -telnet -rlogin -raw   choose the protocol\n"
                          "  -P port                     connect to this port\n"
                          "  -load session               load a saved session\n"
                          "  -l user                     user name\n"
                          "  -pw password                password for the first password prompt\n"
                          "  -4 -6                       force IPv4 or IPv6\n"
                          "  -serial                     the destination is a serial line (a device)\n"
                          "  -sercfg 19200,8,n,1,N       its speed, data bits, parity (n o e m s),\n"
                          "                              stop bits and flow control (N X R D)\n"
                          "  -v                          show the event log on standard error\n"
                          "  -L, -R, -D, -X, -x, -A, -a, -t, -T, -N, -C, -1, -2, -i, -m\n"
                          "                              as for the Windows program\n"
                          "SIGUSR1 sends a break (serial line, Telnet, SSH).\n"
                          "The exit status is the remote side's, or 1 when the connection failed\n"
                          "or standard output could not be written.\n";

// Answers the command-line parser without any windows. A failed load_session sets missing_session,
// which keeps run_config_dialog from printing the usage text over the real message and makes main
// exit with 1.
class ConsoleCommandLineHost : public CommandLineHost {
public:
    bool missing_session = false;  // -load or @ named one that is not saved

    void command_line_error(const std::string& text) override { std::fprintf(stderr, "vireo-cli: %s\n", text.c_str()); }
    void load_session(std::string_view name, SessionConfig& cfg, const ProtocolDefaults& defaults) override
    {
        SettingsStore* store = settings_store();
        // Tested before the base class loads anything, so an unknown name leaves cfg untouched and
        // is reported as an error.
        if (!store || !settings_session_exists(*store, name)) {
            std::fprintf(stderr, "vireo-cli: no saved session called \"%.*s\"\n", int(name.size()), name.data());
            missing_session = true;
            return;
        }
        CommandLineHost::load_session(name, cfg, defaults);
    }
    bool read_shared_config(std::string_view, SessionConfig&) override
    {
        std::fprintf(stderr, "vireo-cli: a configuration hand-over needs the Windows program\n");
        return false;
    }
    bool run_config_dialog(SessionConfig&) override
    {
        if (!missing_session)
            std::fputs(usage_text, stderr);
        return false;
    }
    bool ask_cleanup(const char* caption, const char* text, const char*) override
    {
        std::fprintf(stderr, "%s\n%s\n", caption, text);
        // Without a terminal the answer counts as no, so nothing is removed unattended.
        return console_ask_yes_no("Remove everything?");
    }
    void show_pgp_fingerprints(const char* caption, const char* text, const char*) override
    {
        std::printf("%s\n%s\n", caption, text);
    }
};

// Appends a to the command-line text in the form split_command_line turns
// back into a; at most 2 * a.size() + 2 bytes.
void append_argument(std::string& out, std::string_view a)
{
    // A word without blanks or quotes goes in as it is, backslashes included. An empty word fails
    // this test and becomes a pair of quotes, so it still counts as an argument.
    if (!a.empty() && a.find_first_of(" \t\"") == std::string_view::npos) {
        out += a;
        return;
    }
    out += '"';
    // Backslashes are counted, not copied, because their form depends on what follows: before an
    // ordinary character they stay single, before a quote they are doubled with one more to escape
    // the quote.
    size_t backslashes = 0;
    for (char c : a) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
            out += '"';
        } else {
            out.append(backslashes, '\\');
            out += c;
        }
        backslashes = 0;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
}

// The terminal settings to put back at exit, also when a fatal error ends
// the process from deep inside a callback.
termios saved_terminal{};
bool terminal_changed = false;
void restore_terminal()
{
    // Runs from both ~TerminalMode and atexit; the flag turns the second call into a no-op.
    if (terminal_changed)
        tcsetattr(0, TCSANOW, &saved_terminal);
    terminal_changed = false;
}

void die_on_signal(int sig)
{
    if (terminal_changed)
        tcsetattr(0, TCSANOW, &saved_terminal);  // async-signal-safe
    // With the default action back, raising the signal again ends the process by that signal, so
    // the parent sees the true cause and not an ordinary exit status.
    signal(sig, SIG_DFL);
    raise(sig);
}

struct TerminalMode {
    // References to the globals, because the exit hook and the signal handler have no object to
    // work on.
    bool& changed = terminal_changed;
    termios& saved = saved_terminal;

    // Raw, except that local echo and line editing stay when the session
    // wants them (the terminal driver then does both).
    void enter(bool echo, bool edit)
    {
        if (!isatty(0) || tcgetattr(0, &saved) != 0)
            return;
        termios t = saved;
        cfmakeraw(&t);
        // cfmakeraw turned output processing off; with it back, a bare newline in our own messages
        // still returns to the left margin.
        t.c_oflag |= OPOST | ONLCR;
        // With ISIG, Ctrl-C raises a signal here; without line editing it is read as a byte and
        // sent to the remote side.
        if (edit)
            t.c_lflag |= ICANON | ISIG | IEXTEN;
        if (echo)
            t.c_lflag |= ECHO | ECHOE | ECHOK;
        // Return yields a carriage return, which does not end a line in ICANON mode until ICRNL
        // maps it to a newline.
        if (edit || echo)
            t.c_iflag |= ICRNL;
        if (tcsetattr(0, TCSANOW, &t) == 0) {
            changed = true;
            // std::exit, as fatal_error_box_text calls it, does not destroy main's locals, so the
            // destructor alone would leave the terminal raw.
            std::atexit(restore_terminal);
            for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT})
                std::signal(sig, die_on_signal);
        }
    }
    ~TerminalMode() { restore_terminal(); }
};

// A forced setting decides alone; otherwise the backend is asked. The answer is taken once, when
// main enters the terminal mode.
bool wants(int setting, const ProtocolBackend* b, BackendInstance* inst, int option)
{
    if (setting == FORCE_ON)
        return true;
    if (setting == FORCE_OFF)
        return false;
    return b->line_option(inst, option) != 0;
}

volatile std::sig_atomic_t window_changed = 0;
void note_window_change(int) { window_changed = 1; }
// SIGUSR1 asks for a break; the handler's byte wakes the poll.
int break_pipe[2] = {-1, -1};
void note_break_request(int)
{
    char c = 0;
    // The pipe does not block: when it is full the byte is dropped, which loses nothing, as a
    // break is already waiting there.
    ssize_t n = write(break_pipe[1], &c, 1);
    (void)n;
}

// Tells the backend the terminal's size, when output is a terminal.
void report_size(const ProtocolBackend* b, BackendInstance* inst)
{
    winsize ws{};
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0)
        b->resize(inst, ws.ws_col, ws.ws_row);
}

// Input is not read while this much is still waiting to be sent.
constexpr size_t send_backlog_limit = 65536;

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(usage_text, argc < 2 ? stderr : stdout);
        return argc < 2 ? 1 : 0;
    }
    // A write to a closed pipe then fails with an error, which ends up in output_lost and exit
    // status 1, where the signal would kill the process before any cleanup.
    std::signal(SIGPIPE, SIG_IGN);

    // Saved settings, when the user has any.
    std::unique_ptr<SettingsStore> store;
    if (std::optional<std::string> dir = FileSettingsStore::default_dir())
        store = std::make_unique<FileSettingsStore>(*dir);
    set_settings_store(store.get());

    SessionConfig cfg = config_defaults();
    if (store)
        load_default_settings(*store, cfg);

    // The words may hold the -pw password: the line is sized once, so it
    // never moves and leaves a copy behind.
    size_t room = 0;
    // Worst case for a word: each byte doubled, two quotes and a separating blank. Two characters
    // give 2 * 2 + 3 = 7.
    for (int i = 1; i < argc; ++i)
        room += 2 * std::strlen(argv[i]) + 3;
    std::string line;
    line.reserve(room);
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        std::string_view a = argv[i];
        // "@session" and "&handle" are whole-line forms, as on Windows.
        if (i == 1 && !a.empty() && (a[0] == '@' || a[0] == '&'))
            line += a;
        else
            append_argument(line, a);
    }
    CommandLineState state;
    ConsoleCommandLineHost host;
    CommandLineOutcome outcome = process_command_line(line, cfg, state, host);
    // Wiped ahead of the early returns below, so they do not leave the text behind.
    secure_wipe(line);
    if (host.missing_session)
        return 1;
    if (outcome.exit)
        return outcome.exit_code;
    normalise_host_name(cfg);
    if (!config_is_launchable(cfg)) {
        std::fputs(usage_text, stderr);
        return 1;
    }

    const BackendTableEntry* entry = backend_entry_by_number(cfg.Protocol);
    // An entry can exist without a backend; its name then goes into the message.
    if (!entry || !entry->backend) {
        std::fprintf(stderr, "vireo-cli: the %s protocol is not available in this build\n",
                     entry ? entry->name : "selected");
        return 1;
    }
    const ProtocolBackend* backend = entry->backend;

    // Keeps a pointer to state, from which prompt_user_input takes the command-line password, so
    // state must outlive it.
    ConsoleFrontEnd fe(1, 2, state.verbose, &state);
    set_frontend_services(&fe);
    net_init();

    std::unique_ptr<BackendInstance> instance;
    std::string canonical;
    if (const char* err = backend->open(&fe, &instance, cfg, cfg.HostName.c_str(), cfg.PortNumber, &canonical,
                                        cfg.TCPNoDelay, cfg.TCPKeepalives)) {
        std::fprintf(stderr, "vireo-cli: %s\n", err);
        instance.reset();
        net_cleanup();
        return 1;
    }
    backend->attach_log(instance.get(), nullptr);

    if (isatty(1)) {
        // The handler goes in before the first report, so a resize in between still sets the flag.
        struct sigaction sa {};
        sa.sa_handler = note_window_change;
        sigaction(SIGWINCH, &sa, nullptr);
        report_size(backend, instance.get());
    }

    // Non-blocking at both ends: the handler cannot hang, and the drain loop stops once the pipe
    // is empty. If this fails, the descriptors stay -1 and no handler is installed.
    if (pipe2(break_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction sa {};
        sa.sa_handler = note_break_request;
        sigaction(SIGUSR1, &sa, nullptr);
    }

    TerminalMode mode;
    mode.enter(wants(cfg.LocalEcho, backend, instance.get(), LINE_OPTION_ECHO),
               wants(cfg.LocalEdit, backend, instance.get(), LINE_OPTION_EDITING));

    bool stdin_open = true;
    // Reads of input as large as what may wait to be sent: an upload then
    // leaves in packets as full as the server takes, not one per read.
    std::vector<char> buf(send_backlog_limit);
    for (;;) {
        net_report_pending_errors();
        // After the remote side has ended, the loop goes on until both queues are empty, so the
        // last output is not cut off.
        if (fe.remote_exited && fe.flush_output() == 0)
            break;
        // Nobody reads what the session produces: it ends, with an error.
        if (fe.output_lost)
            break;
        if (window_changed) {
            window_changed = 0;
            if (!fe.remote_exited)
                report_size(backend, instance.get());
        }

        int timeout = -1;
        if (fe.timer_pending) {
            // An overdue timer must not give a negative timeout, which would mean waiting forever.
            // Due at 5000, the wait is 200 at tick 4800 and 0 at tick 5100.
            int32_t d = tick_diff(fe.timer_next, tick_count());
            timeout = d < 0 ? 0 : d;
        }
        // Fixed slots: input, output, error output, break pipe. A descriptor of -1 marks a slot
        // unused this round.
        pollfd extra[4] = {{-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}, {break_pipe[0], POLLIN, 0}};
        bool connected = !fe.remote_exited && backend->is_connected(instance.get());
        // The limit is tested before the read, not after: with 65535 bytes waiting, another 65536
        // may still be read.
        if (stdin_open && connected && backend->send_ok(instance.get()) &&
            backend->send_buffer_size(instance.get()) < send_backlog_limit)
            extra[0] = {0, POLLIN, 0};
        // Polled only while something is queued; a writable descriptor would otherwise wake the
        // loop at once, again and again.
        if (fe.stdout_queued())
            extra[1] = {1, POLLOUT, 0};
        if (fe.stderr_queued())
            extra[2] = {2, POLLOUT, 0};
        int rc = net_poll(timeout, extra, 4);
        // EINTR is how a signal such as a window change gets the loop to go round again.
        if (rc < 0 && errno != EINTR) {
            std::perror("vireo-cli: poll");
            break;
        }

        if (extra[3].fd >= 0 && (extra[3].revents & POLLIN)) {
            char drain[16];
            // Emptying the pipe merges requests that arrived together into one break.
            while (read(break_pipe[0], drain, sizeof drain) > 0) {
            }
            if (!fe.remote_exited)
                backend->special(instance.get(), SPECIAL_BREAK);
        }
        // A pipe whose writer has gone may report POLLHUP without POLLIN; the read then returns 0
        // and the end of input is noticed.
        if (extra[0].fd >= 0 && (extra[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t n = read(0, buf.data(), buf.size());
            if (n > 0) {
                backend->send(instance.get(), buf.data(), size_t(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                // Only input ends here: the session runs on and its output is still delivered.
                stdin_open = false;
                // Every backend takes the code; SSH does not list it in its
                // menu, yet a remote command reading its input needs the end.
                backend->special(instance.get(), SPECIAL_EOF);
            }
        }
        // Any event counts, errors too, since the write in flush_output is what finds out that a
        // reader has gone.
        if ((extra[1].fd >= 0 && extra[1].revents) || (extra[2].fd >= 0 && extra[2].revents)) {
            size_t left = fe.flush_output();
            // Tells the backend how much is still queued, so that it can take up receiving again
            // after a backlog.
            if (!fe.remote_exited && backend->is_connected(instance.get()))
                backend->output_drained(instance.get(), left);
        }
        if (fe.timer_pending && tick_diff(tick_count(), fe.timer_next) >= 0) {
            // Cleared before the timers run, so that a wakeup set during the run is not wiped out
            // afterwards.
            fe.timer_pending = false;
            int32_t next = 0;
            if (timer_queue_run(fe.timer_next, &next)) {
                fe.timer_pending = true;
                fe.timer_next = next;
            }
        }
    }

    // Read while the instance still exists; close comes later.
    int code = backend->exit_code(instance.get());
    if (fe.connection_failed || code == BACKEND_EXIT_ERROR || code < 0)
        code = 1;
    if (fe.output_lost) {
        // Data the user asked for is gone: not a clean exit.
        std::fputs("vireo-cli: unable to write to standard output\n", stderr);
        if (code == 0)
            code = 1;
    }
    backend->close(instance);
    net_cleanup();
    set_frontend_services(nullptr);
    // An exit status keeps only its low eight bits, so 256 would read as 0, a success.
    return code > 255 ? 1 : code;
}
