// The agent Unix users already run, reached through the socket named by
// SSH_AUTH_SOCK. Each request is one short exchange on a fresh connection,
// bounded in time, so the reply comes before query() returns.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ssh/agent.h"

namespace {

constexpr int kAgentTimeoutMs = 5000;

const char* socket_path()
{
    const char* p = std::getenv("SSH_AUTH_SOCK");
    return p && *p && std::strlen(p) < sizeof(sockaddr_un{}.sun_path) ? p : nullptr;
}

class FdCloser {
public:
    explicit FdCloser(int fd) : fd_(fd) {}
    ~FdCloser()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    int release()
    {
        int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_;
};

bool wait_for(int fd, short events)
{
    pollfd p{fd, events, 0};
    int r;
    do
        r = ::poll(&p, 1, kAgentTimeoutMs);
    while (r < 0 && errno == EINTR);
    return r > 0 && !(p.revents & POLLNVAL);
}

// Moves all n bytes to (send) or from the socket, each wait bounded.
bool transfer_all(int fd, uint8_t* p, size_t n, bool send)
{
    while (n) {
        if (!wait_for(fd, send ? POLLOUT : POLLIN))
            return false;
        ssize_t r = send ? ::send(fd, p, n, MSG_NOSIGNAL) : ::recv(fd, p, n, 0);
        if (r < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// A connection to the agent of this user (or the system's), or -1.
int connect_agent(const char* path)
{
    FdCloser fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0)
        return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0)
        return -1;  // a local socket connects at once or not at all
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) < 0 || (peer.uid != ::getuid() && peer.uid != 0))
        return -1;
    return fd.release();
}

AgentReply exchange(const char* path, std::span<const uint8_t> request)
{
    FdCloser fd(connect_agent(path));
    if (fd.get() < 0)
        return std::nullopt;
    std::vector<uint8_t> out(request.begin(), request.end());
    if (!transfer_all(fd.get(), out.data(), out.size(), true))
        return std::nullopt;
    uint8_t head[4];
    if (!transfer_all(fd.get(), head, 4, false))
        return std::nullopt;
    uint32_t n = agent_length_field(head);
    if (!agent_reply_length_ok(n, AGENT_MESSAGE_MAX + 4))
        return std::nullopt;
    AgentMessage reply(head, head + 4);
    reply.resize(4 + size_t(n));
    if (!transfer_all(fd.get(), reply.data() + 4, n, false))
        return std::nullopt;
    return reply;
}

class AgentSocketTransport final : public AgentTransport {
public:
    bool available() override
    {
        const char* path = socket_path();
        FdCloser fd(path ? connect_agent(path) : -1);
        return fd.get() >= 0;
    }
    void query(std::span<const uint8_t> request, std::function<void(AgentReply)> done) override
    {
        const char* path = socket_path();
        done(path ? exchange(path, request) : std::nullopt);
    }
    const char* name() const override { return "Agent"; }
};

}  // namespace

std::unique_ptr<AgentTransport> agent_platform_transport() { return std::make_unique<AgentSocketTransport>(); }
