// The local socket of a forwarded channel: data both ways, flow control
// by freezing the socket while the channel holds queued output (or while
// the whole connection is throttled) and by the channel's window from the
// socket's buffered bytes, and each direction's end passed on.
#include "ssh/forwarded_socket.h"

#include "net/proxy.h"
#include "ssh/ssh.h"

namespace {

// What is left of a socket whose channel was freed while it still held
// bytes for the local side: it goes when they have gone.
class SocketDrain final : public ChannelEnd, public SocketOwner {
public:
    SocketDrain(SshConnection* s, NetSocketPtr sock) : ssh(s), socket(std::move(sock)) { socket->swap_owner(this); }
    size_t data(const char*, size_t) override { return 0; }
    void gone() override { socket.reset(); }
    void on_log(int, const NetAddress*, int, const char*, int) override {}
    int on_closing(const char*, int, int) override
    {
        drop();
        return 0;
    }
    int on_receive(int, const char*, size_t) override { return 1; }
    void on_sent(size_t left) override
    {
        if (left == 0)
            drop();
    }

private:
    void drop()
    {
        socket.reset();
        take_unattached(ssh, this);  // frees this
    }
    SshConnection* ssh;
    NetSocketPtr socket;
};

}  // namespace

ForwardedSocket::ForwardedSocket(SshConnection* s) : ssh(s) {}

ForwardedSocket::~ForwardedSocket() = default;

std::string ForwardedSocket::connect(const char* host, int port, int family)
{
    std::string canonical;
    NetAddressPtr address = proxy_lookup(host, port, &canonical, ssh->config, family);
    socket = proxy_connect(std::move(address), host, port, 0, 1, 0, 0, this, ssh->config);
    if (const char* err = socket->error_text()) {
        std::string text = err;
        socket.reset();
        return text;
    }
    ready = true;
    return {};
}

std::string ForwardedSocket::adopt(SocketHandle handle)
{
    socket = net_adopt(handle, this);
    if (const char* err = socket->error_text()) {
        std::string text = err;
        socket.reset();
        return text;
    }
    return {};
}

size_t ForwardedSocket::data(const char* p, size_t n)
{
    if (!socket)
        return 0;
    buffered = socket->write(p, n);
    return buffered;
}

void ForwardedSocket::eof()
{
    remote_eof = true;
    if (!socket) {
        ChannelEnd::eof();
        return;
    }
    socket->write_eof();
    if (local_eof && buffered == 0)
        ChannelEnd::eof();
}

void ForwardedSocket::unthrottle()
{
    if (socket && ready && !local_eof && !ssh->connection.all_throttled)
        socket->pause_reading(0);
}

void ForwardedSocket::open_confirmed()
{
    ready = true;
    if (!socket)
        return;
    if (!held.empty()) {
        std::string first = std::move(held);
        held.clear();
        if (!to_channel(first.data(), first.size()))
            return;
    }
    if (local_eof) {
        channel_write_eof(channel);
        return;
    }
    unthrottle();
}

void ForwardedSocket::open_refused(const std::string& why)
{
    // SSH-1 refusals give no reason.
    ssh->event("Forwarded connection refused by server%s%s", why.empty() ? "" : ": ", why.c_str());
    socket.reset();
}

void ForwardedSocket::gone()
{
    ready = false;
    if (socket && buffered > 0 && !ssh_closed(ssh))
        keep_unattached(ssh, std::make_unique<SocketDrain>(ssh, std::move(socket)));
    socket.reset();
}

void ForwardedSocket::close_all()
{
    socket.reset();
    if (channel) {
        channel_close_local(channel);
        if (channel->closing)
            ssh->event(channel->kind == ChannelKind::x11 ? "Forwarded X11 connection terminated"
                                                         : "Forwarded port closed");
    } else {
        take_unattached(ssh, this);  // frees this when it was waiting
    }
}

int ForwardedSocket::on_closing(const char* error, int, int)
{
    // An orderly end of the local side's data is passed on as EOF: the
    // other direction may still carry an answer.
    if (!error && channel && !local_eof) {
        local_eof = true;
        socket->pause_reading(1);
        if (!ready)
            return 1;
        channel_write_eof(channel);
        if (remote_eof && buffered == 0)
            close_all();
        return 1;
    }
    close_all();
    return 0;
}

bool ForwardedSocket::to_channel(const char* data, size_t len)
{
    if (!ready || !channel) {
        held.append(data, len);
        return true;
    }
    size_t queued = channel_write(channel, data, len);
    if (!socket)
        return false;  // the connection ended while sending
    if (queued > 0 || ssh->connection.all_throttled)
        socket->pause_reading(1);
    return true;
}

int ForwardedSocket::on_receive(int, const char* data, size_t len) { return to_channel(data, len) ? 1 : 0; }

void ForwardedSocket::on_sent(size_t left)
{
    buffered = left;
    if (!channel)
        return;
    channel_window_after_backlog(channel, left);
    if (left == 0 && remote_eof && local_eof)
        close_all();
}
