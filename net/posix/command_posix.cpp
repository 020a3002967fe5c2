// The local proxy command on POSIX systems: the command runs under
// /bin/sh with one end of a socket pair as its standard input and output,
// and the other end is this side's connection, read and written like any
// socket. Its standard error is a pipe read by the event loop, a line at
// a time into the Event Log.
#include <fcntl.h>
#include <list>
#include <sys/socket.h>
#include <unistd.h>

#include "net/command_errors.h"
#include "net/proxy.h"

namespace {

// Reads one command's standard error until the command closes it. It
// outlives the connection (a command may still say why it stopped), so
// the readers are kept here, where they stay reachable until they end.
class ErrorReader final : public SocketOwner {
public:
    void on_log(int, const NetAddress*, int, const char*, int) override {}
    int on_closing(const char*, int, int) override
    {
        lines.finish();
        finished();
        return 0;
    }
    int on_receive(int, const char* data, size_t len) override
    {
        lines.feed(data, len);
        return 1;
    }
    void on_sent(size_t) override {}

    void finished();

    CommandErrorLines lines;
    NetSocketPtr socket;
    std::list<ErrorReader>::iterator self;
};

std::list<ErrorReader>& readers()
{
    static std::list<ErrorReader> r;
    return r;
}

void ErrorReader::finished() { readers().erase(self); }  // frees this reader and its socket

void read_errors(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ErrorReader& r = readers().emplace_back();
    r.self = std::prev(readers().end());
    r.socket = net_adopt(SocketHandle(fd), &r);
    if (r.socket->error_text()) {
        readers().erase(r.self);
        return;
    }
    r.socket->pause_reading(0);
}

}  // namespace

NetSocketPtr command_connect(const NetAddress* destination, int port, SocketOwner* owner, const SessionConfig& config)
{
    SecretBytes line = proxy_command_line(destination, port, config, ExpandOptions::Quote::posix_shell, owner);

    int ends[2], errors[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return proxy_error_socket(owner, config, "Unable to create pipes for proxy command");
    }
    if (::pipe2(errors, O_CLOEXEC) != 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return proxy_error_socket(owner, config, "Unable to create pipes for proxy command");
    }
    line.push_back(0);
    pid_t child = ::fork();
    if (child == 0) {
        // dup2 clears close-on-exec on the copies.
        ::dup2(ends[1], 0);
        ::dup2(ends[1], 1);
        ::dup2(errors[1], 2);
        const char* argv[] = {"/bin/sh", "-c", reinterpret_cast<const char*>(line.data()), nullptr};
        ::execv("/bin/sh", const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(ends[1]);
    ::close(errors[1]);
    if (child < 0) {
        ::close(ends[0]);
        ::close(errors[0]);
        return proxy_error_socket(owner, config, "Unable to start proxy command");
    }
    read_errors(errors[0]);
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    NetSocketPtr s = net_adopt(SocketHandle(ends[0]), owner);
    s->pause_reading(0);
    return s;
}
