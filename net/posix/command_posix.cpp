// The local proxy command on POSIX systems: the command runs under
// /bin/sh with one end of a socket pair as its standard input and output,
// and the other end is this side's connection, read and written like any
// socket. Its standard error stays this program's.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/proxy.h"

NetSocketPtr command_connect(const NetAddress* destination, int port, SocketOwner* owner, const SessionConfig& config)
{
    SecretBytes line = proxy_command_line(destination, port, config, ExpandOptions::Quote::posix_shell, owner);

    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return proxy_error_socket(owner, config, "Unable to create pipes for proxy command");
    }
    line.push_back(0);
    pid_t child = ::fork();
    if (child == 0) {
        // dup2 clears close-on-exec on the copies.
        ::dup2(ends[1], 0);
        ::dup2(ends[1], 1);
        const char* argv[] = {"/bin/sh", "-c", reinterpret_cast<const char*>(line.data()), nullptr};
        ::execv("/bin/sh", const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(ends[1]);
    if (child < 0) {
        ::close(ends[0]);
        return proxy_error_socket(owner, config, "Unable to start proxy command");
    }
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    NetSocketPtr s = net_adopt(SocketHandle(ends[0]), owner);
    s->pause_reading(0);
    return s;
}
