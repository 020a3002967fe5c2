// The local proxy command on POSIX systems: the command runs under
// /bin/sh with one end of a socket pair as its standard input and output,
// and the other end is this side's connection, read and written like any
// socket. Its standard error stays this program's.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "net/proxy.h"
#include "net/proxy_internal.h"

NetSocketPtr command_connect(const NetAddress* destination, int port, SocketOwner* owner, const SessionConfig& config)
{
    const char* command = config.ProxyTelnetCommand.c_str();
    ExpandOptions quoting;
    quoting.quote = ExpandOptions::Quote::posix_shell;
    SecretBytes line = proxy_expand_command(destination, port, config, command, quoting);
    quoting.keep_password_keyword = true;
    SecretBytes shown = proxy_expand_command(destination, port, config, command, quoting);
    std::string note = "Starting local proxy command: " + std::string(reinterpret_cast<const char*>(shown.data()), shown.size());
    owner->on_log(LOG_NOTE, nullptr, 0, note.c_str(), 0);

    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        auto p = std::make_unique<ProxySocket>(owner, config);
        p->has_own_error = true;
        p->own_error = "Unable to create pipes for proxy command";
        return p;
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
        auto p = std::make_unique<ProxySocket>(owner, config);
        p->has_own_error = true;
        p->own_error = "Unable to start proxy command";
        return p;
    }
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    NetSocketPtr s = net_adopt(SocketHandle(ends[0]), owner);
    s->pause_reading(0);
    return s;
}
