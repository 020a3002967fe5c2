// X11 displays on POSIX systems: DISPLAY, the X authority file, and the
// displays' sockets under /tmp/.X11-unix.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/x11_local.h"

namespace {

// The authority file is small; anything far larger is not one.
constexpr size_t max_authority_size = 1 << 20;

// Finds the user's X display settings and opens the local display socket. The functions keep no
// state between calls: three of them read the environment, the authority file and the host name,
// and x11_connect_local turns a display number into an adopted socket that is already reading.
// Failures come back as an empty string, false, or a null socket with a message built here from
// the path and errno.
std::string socket_error(const char* path, int e) { return std::string(path) + ": " + std::strerror(e); }

}  // namespace

std::string x11_default_display()
{
    const char* d = std::getenv("DISPLAY");
    return d ? d : "";
}

bool x11_has_local_sockets() { return true; }

// A non-empty XAUTHORITY wins over the file in HOME; with neither set there is nothing to read. If
// the file cannot be opened *bytes is untouched, but a later failure may leave part of the file in
// it, so the content counts only when true is returned.
bool x11_read_authority(std::string* bytes)
{
    std::string path;
    if (const char* a = std::getenv("XAUTHORITY"); a && *a)
        path = a;
    else if (const char* h = std::getenv("HOME"); h && *h)
        path = std::string(h) + "/.Xauthority";
    else
        return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bytes->clear();
    char buf[4096];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file and a success; a negative count is a read error.
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        bytes->append(buf, size_t(n));
        // Checked after each block, so exactly 1048576 bytes still pass, and the string can exceed
        // the limit by at most one 4096-byte block.
        if (bytes->size() > max_authority_size) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    return ok;
}

std::string x11_local_host_name()
{
    char name[256] = {};
    // The last byte is kept out of the call and stays zero, so the name is terminated even if the
    // system cuts it short.
    if (::gethostname(name, sizeof name - 1) != 0)
        return "";
    return name;
}

NetSocketPtr x11_connect_local(int display, SocketOwner* owner, std::string* error)
{
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "/tmp/.X11-unix/X%d", display);
    // Left blocking until connect has returned, so success or failure is known here; non-blocking
    // mode is set only before the socket joins the event loop.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = socket_error(sa.sun_path, errno);
        return nullptr;
    }
    // A local socket connects at once or not at all.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        *error = socket_error(sa.sun_path, errno);
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    NetSocketPtr s = net_adopt(SocketHandle(fd), owner);
    if (const char* e = s->error_text()) {
        *error = e;
        return nullptr;
    }
    s->pause_reading(0);
    return s;
}
