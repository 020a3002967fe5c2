// The front-end services of the console front end.
#include "console/console_frontend.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include "config/command_line.h"
#include "config/settings_store.h"
#include "config/storage.h"
#include "utils/mem.h"
#include "utils/peer_text.h"
#include "utils/prompts.h"
#include "utils/secret.h"
#include "utils/strings.h"

namespace {

constexpr size_t write_chunk = 4096;  // a pipe that polls writable takes this much

// Reads one line from the terminal, without echo when hidden. The
// session may have put the terminal in raw mode: the line is read with
// line editing (and Return ending it), then the mode is put back. The
// line may be a password: it is read into a buffer that wipes itself.
bool read_tty_line(int fd, bool hidden, SecretBytes* out)
{
    termios saved{};
    bool restore = false;
    if (tcgetattr(fd, &saved) == 0) {
        termios t = saved;
        if (hidden)
            t.c_lflag &= ~tcflag_t(ECHO);
        else
            t.c_lflag |= ECHO | ECHOE | ECHOK;
        t.c_lflag |= ICANON;
        t.c_iflag |= ICRNL;
        tcsetattr(fd, TCSANOW, &t);
        restore = true;
    }
    out->clear();
    bool ok = false;
    for (;;) {
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (c == '\n' || c == '\r') {
            ok = true;
            break;
        }
        out->push_back(uint8_t(c));
    }
    if (restore) {
        tcsetattr(fd, TCSANOW, &saved);
        if (hidden)
            (void)!write(fd, "\r\n", 2);
    }
    return ok;
}

void tty_write(int fd, const std::string& s) { (void)!write(fd, s.data(), s.size()); }

}  // namespace

ConsoleAnswer console_ask(const std::string& question)
{
    int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return ConsoleAnswer::NoTerminal;
    tty_write(fd, question + " (y/n) ");
    SecretBytes answer;
    bool got = read_tty_line(fd, false, &answer);
    close(fd);
    return got && !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y') ? ConsoleAnswer::Yes : ConsoleAnswer::No;
}

bool console_ask_yes_no(const std::string& question) { return console_ask(question) == ConsoleAnswer::Yes; }

ConsoleFrontEnd::ConsoleFrontEnd(int out_fd, int err_fd, bool verbose, CommandLineState* command_line)
    : out_fd_{out_fd}, err_fd_{err_fd}, verbose_(verbose), command_line_(command_line)
{}

namespace {

using Output = ConsoleFrontEnd::Output;

// A file takes everything; a pipe or socket is written with a flag that
// makes the one call return rather than wait; anything else (a terminal)
// is measured before each write.
Output::Mode output_mode(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        return Output::Mode::whole;
#ifdef RWF_NOWAIT
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        return Output::Mode::no_wait;
#endif
    return Output::Mode::measured;
}

// Bytes a write to fd takes now without blocking: a pipe the room its
// buffer has left, anything else a chunk once it polls writable.
size_t write_room(int fd, size_t want)
{
#ifdef F_GETPIPE_SZ
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
        int size = fcntl(fd, F_GETPIPE_SZ);
        int held = 0;
        if (size > 0 && ioctl(fd, FIONREAD, &held) == 0 && held >= 0)
            return std::min(want, size > held ? size_t(size - held) : 0);
    }
#endif
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 0) != 1 || !(p.revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)))
        return 0;
    return std::min(want, write_chunk);
}

// One write of what out takes now of data, without waiting: the bytes
// written, 0 when it takes nothing now, or -1 with errno.
ssize_t write_now(Output& out, const char* data, size_t len)
{
    if (out.mode == Output::Mode::unknown)
        out.mode = output_mode(out.fd);
#ifdef RWF_NOWAIT
    if (out.mode == Output::Mode::no_wait) {
        iovec v{const_cast<char*>(data), len};
        ssize_t n = pwritev2(out.fd, &v, 1, -1, RWF_NOWAIT);
        if (n >= 0 || (errno != EOPNOTSUPP && errno != EINVAL && errno != ENOSYS))
            return n;
        out.mode = Output::Mode::measured;  // a kernel without the flag
    }
#endif
    if (out.mode == Output::Mode::measured) {
        len = write_room(out.fd, len);
        if (!len)
            return 0;
    }
    return write(out.fd, data, len);
}

// Writes what out takes now of data; returns the bytes written. *lost is
// set when nobody reads the output any more.
size_t write_some(Output& out, const void* data, size_t len, bool* lost)
{
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < len) {
        ssize_t n = write_now(out, p + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
            break;
        if (n < 0) {
            *lost = true;
            break;
        }
        done += size_t(n);
    }
    return done;
}

// Writes from the queue while the descriptor accepts it without blocking;
// output that cannot be written any more is dropped.
void flush_queue(Output& out, ByteQueue* q, bool* lost)
{
    while (byte_queue_size(q)) {
        const void* data;
        size_t len;
        byte_queue_prefix(q, &data, &len);
        size_t n = write_some(out, data, len, lost);
        if (*lost) {
            byte_queue_clear(q);
            break;
        }
        byte_queue_consume(q, n);
        if (n < len)
            break;
    }
}

// Output for fd: written at once while nothing waits before it, the rest
// queued.
void write_or_queue(Output& out, ByteQueue* q, const char* data, size_t len, bool* lost)
{
    if (!byte_queue_size(q) && !*lost) {
        size_t n = write_some(out, data, len, lost);
        data += n;
        len -= n;
    }
    if (!*lost)
        byte_queue_add(q, data, len);
}

}  // namespace

size_t ConsoleFrontEnd::flush_output()
{
    flush_queue(out_fd_, &out_, &output_lost);
    bool err_lost = false;  // nowhere left to say so
    flush_queue(err_fd_, &err_, &err_lost);
    return output_queued();
}

size_t ConsoleFrontEnd::backend_output(int stream, const char* data, size_t len)
{
    // Stream 1 (the remote standard error, and the backend's own notes
    // such as the user name) stays out of the data on standard output.
    bool err_lost = false;
    if (stream == 1)
        write_or_queue(err_fd_, &err_, data, len, &err_lost);
    else
        write_or_queue(out_fd_, &out_, data, len, &output_lost);
    return flush_output();
}

void ConsoleFrontEnd::backend_output_untrusted(const char* data, size_t len)
{
    std::string safe = peer_text_safe(std::string_view(data, len), PeerTextLines::keep);
    std::fwrite(safe.data(), 1, safe.size(), stderr);
}

int ConsoleFrontEnd::prompt_user_input(PromptSet* prompts, const unsigned char*, size_t)
{
    int fd = -1;
    auto tty = [&]() {
        if (fd < 0)
            fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
        return fd;
    };
    int result = 1;
    if (prompts->title && (prompts->title_required || verbose_))
        std::fprintf(stderr, "%s\n", prompts->title);
    if (prompts->explanation && prompts->explanation_required)
        std::fprintf(stderr, "%s\n", prompts->explanation);
    for (auto& p : prompts->entries) {
        SecretText from_command_line;
        if (!p->show_typing && command_line_)
            from_command_line = take_command_line_password(*command_line_);
        if (from_command_line.has_value()) {
            p->set_answer(from_command_line.view());
        } else {
            if (tty() < 0) {
                result = 0;  // nobody to ask
                break;
            }
            tty_write(fd, p->prompt_text ? p->prompt_text : "");
            SecretBytes typed;
            if (!read_tty_line(fd, !p->show_typing, &typed)) {
                result = 0;
                break;
            }
            p->set_answer(std::string_view(reinterpret_cast<const char*>(typed.data()), typed.size()));
        }
    }
    if (fd >= 0)
        close(fd);
    return result;
}

void ConsoleFrontEnd::log_event(const char* text)
{
    if (verbose_)
        std::fprintf(stderr, "%s\n", text);
}

void ConsoleFrontEnd::fatal_connection_error_text(const char* text)
{
    std::fprintf(stderr, "vireo-cli: %s\n", text);
    connection_failed = true;
    remote_exited = true;
}

void ConsoleFrontEnd::fatal_error_box_text(const char* text)
{
    std::fprintf(stderr, "vireo-cli: fatal error: %s\n", text);
    std::exit(1);
}

void ConsoleFrontEnd::modal_fatal_error_box_text(const char* text)
{
    std::fprintf(stderr, "vireo-cli: fatal error: %s\n", text);
    std::exit(1);
}

void ConsoleFrontEnd::remote_exit_notice() { remote_exited = true; }

void ConsoleFrontEnd::set_timer_wakeup(int32_t next_tick)
{
    timer_pending = true;
    timer_next = next_tick;
}

int ConsoleFrontEnd::confirm_host_key(const char* host, int port, const char* key_type, const char* key_text,
                                      const char* fingerprint, const char* other_types, AnswerCallback, void*)
{
    SettingsStore* store = settings_store();
    // Without a store nothing is known: every key is new.
    int known = store ? verify_host_key(*store, host, port, key_type, key_text) : 1;
    if (known == 0)
        return 1;

    char* text;
    if (known == 2)
        text = format_string("WARNING: the host key of %s port %d DIFFERS from the one in the cache.\n"
                             "The server's administrator may have replaced the key, but this may also be\n"
                             "another machine posing as the server to read what you send (an attack).\n"
                             "Key type: %s\nNew key fingerprint: %s\n"
                             "Replace the cached key with the new one and carry on?",
                             host, port, key_type, fingerprint);
    else if (*other_types)
        text = format_string("The cache holds a host key of another type (%s) for %s port %d, but\n"
                             "the server did not offer that type. This one is not in the cache.\n"
                             "Key type: %s\nFingerprint: %s\n"
                             "Store key in cache and carry on connecting?",
                             other_types, host, port, key_type, fingerprint);
    else
        text = format_string("The host key of %s port %d is not in the cache, so there is no proof that\n"
                             "this is the machine you mean to reach.\n"
                             "Key type: %s\nFingerprint: %s\n"
                             "Store key in cache and carry on connecting?",
                             host, port, key_type, fingerprint);
    std::string question(text);
    mem_free(text);
    // The whole text goes where the answer comes from.
    ConsoleAnswer answer = console_ask(question);
    if (answer == ConsoleAnswer::NoTerminal) {
        std::fprintf(stderr, "%s\nvireo-cli: no terminal to ask whether to trust the host key: refused\n",
                     question.c_str());
        return 0;
    }
    if (answer == ConsoleAnswer::No)
        return 0;
    if (store)
        store_host_key(*store, host, port, key_type, key_text);
    else
        std::fprintf(stderr, "vireo-cli: no settings folder: the key is trusted for this session only\n");
    return 1;
}

int ConsoleFrontEnd::confirm_weak_algorithm(const char* kind, const char* name, AnswerCallback, void*)
{
    char* text = format_string("The first %s supported by the server is %s, which is below the warning "
                               "threshold.\nContinue with it?",
                               kind, name);
    std::string question(text);
    mem_free(text);
    ConsoleAnswer answer = console_ask(question);
    if (answer == ConsoleAnswer::NoTerminal)
        std::fprintf(stderr, "%s\nvireo-cli: no terminal to ask whether to use %s: refused\n", question.c_str(), name);
    return answer == ConsoleAnswer::Yes ? 1 : 0;
}

int ConsoleFrontEnd::ask_log_overwrite(const char* filename, AnswerCallback, void*)
{
    std::fprintf(stderr, "The session log file %s already exists.\n", filename);
    // Without an answer the existing log is kept and added to.
    return console_ask_yes_no("Overwrite it (n appends)?") ? 2 : 1;
}

void ConsoleFrontEnd::old_key_file_warning()
{
    std::fprintf(stderr, "vireo-cli: the key file is in an old format; consider converting it.\n");
}

std::optional<std::string> ConsoleFrontEnd::frontend_tty_mode(const char*)
{
    return std::nullopt;  // automatic modes are left to the server
}
