// X11 forwarding: the request (x11-req on the SSH-2 main channel; SSH-1
// builds its own from the same parts), and each X11 channel the server
// opens as a connection to the local display whose first bytes, the
// client's connection set-up, are checked against the fake authentication
// and rewritten with the real one.
#include <cstring>
#include <ctime>

#include "net/x11_local.h"
#include "ssh/forwarded_socket.h"
#include "ssh/ssh.h"
#include "ssh/x11.h"
#include "utils/peer_text.h"
#include "utils/timers.h"

namespace {

// A client sends its set-up as soon as it has connected; one that has not
// finished it by then is refused rather than left holding its channel
// (and with it the session, which lasts while channels are open).
constexpr int32_t setup_timeout_ms = 10000;

// One X11 channel. Until the client's set-up has been checked the display
// is not read and nothing the client sent reaches it; once accepted the
// channel is an ordinary forwarded socket.
class X11Connection final : public ForwardedSocket {
public:
    X11Connection(SshConnection* s, X11Auth* auth, X11Peer peer) : ForwardedSocket(s), auth_(auth), peer_(peer) {}
    ~X11Connection() override { timer_queue().forget(this); }

    // Connects to the display: empty, or why not.
    std::string open_display(const X11Display& d)
    {
        std::string error;
        if (d.local_socket)
            socket = x11_connect_local(d.number, this, &error);
        else
            error = connect(d.host.c_str(), 6000 + d.number, ssh->config.AddressFamily);
        if (!socket)
            return error.empty() ? "no connection" : error;
        // Not ready: the display's bytes wait until the set-up is through.
        ready = false;
        socket->pause_reading(1);
        timer_queue().add(setup_timeout_ms, timed_out, this);
        return {};
    }

    size_t data(const char* p, size_t n) override
    {
        if (checked_ || !socket)
            return ForwardedSocket::data(p, n);
        size_t used = setup_.feed(reinterpret_cast<const uint8_t*>(p), n);
        if (setup_.state() == X11SetupReader::State::collecting)
            return 0;
        if (setup_.state() == X11SetupReader::State::too_long) {
            refuse("authentication data too long");
            return 0;
        }
        if (const char* why = x11_check_auth(*auth_, setup_.auth_name(), setup_.auth_data(), setup_.auth_data_length(),
                                             peer_, uint32_t(std::time(nullptr)))) {
            refuse(why);
            return 0;
        }
        checked_ = true;
        timer_queue().forget(this);
        SecretBytes out = auth_->real_kind == X11_AUTH_MIT
                              ? setup_.rewritten(x11_auth_name(X11_AUTH_MIT), auth_->real_data.data(),
                                                 auth_->real_data.size())
                              : setup_.rewritten("", nullptr, 0);
        ForwardedSocket::data(reinterpret_cast<const char*>(out.data()), out.size());
        // From here on data flows both ways.
        open_confirmed();
        if (!socket || !channel)
            return 0;
        return ForwardedSocket::data(p + used, n - used);
    }

    void gone() override
    {
        timer_queue().forget(this);
        ForwardedSocket::gone();
    }

private:
    // The X protocol's refusal goes to the client; the display never
    // hears of it.
    void refuse(const char* why)
    {
        timer_queue().forget(this);
        ssh->event("Refused X11 connection: %s", why);
        socket.reset();
        if (!channel)
            return;
        std::string reply = setup_.failure_reply(std::string("Vireo X11 proxy: ") + why);
        channel_write(channel, reply.data(), reply.size());
        channel_write_eof(channel);
        channel_close_local(channel);
    }

    static void timed_out(void* context, int32_t)
    {
        static_cast<X11Connection*>(context)->refuse("no connection set-up within 10 seconds");
    }

    X11Auth* auth_;
    X11Peer peer_;
    X11SetupReader setup_;
    bool checked_ = false;
};

}  // namespace

std::optional<X11Request> x11_prepare_request(SshConnection* ssh)
{
    const SessionConfig& cfg = ssh->config;
    ssh->event("Requesting X11 forwarding");
    std::string name = x11_display_name(cfg.X11Display.c_str(), x11_default_display());
    X11Request req;
    req.display = x11_parse_display(name, x11_has_local_sockets());
    if (!req.display.error.empty()) {
        ssh->event("X11 forwarding not requested: display \"%s\": %s", name.c_str(), req.display.error.c_str());
        return std::nullopt;
    }
    req.auth = x11_make_fake_auth(cfg.X11AuthType);
    x11_find_real_auth(*req.auth, req.display);
    if (req.auth->real_kind == X11_AUTH_NONE)
        ssh->event("No X authority entry for display %s: it gets no authentication", name.c_str());
    return req;
}

void x11_put_fake_auth(SshPacket* pkt, const X11Auth& auth)
{
    pkt->put_string(x11_auth_name(auth.kind));
    std::string hex = auth.fake_hex();
    pkt->log_mode = LOG_BLANK_SECRET;
    pkt->put_string(hex);
    pkt->log_mode = LOG_BLANK_NONE;
    secure_wipe(hex);
}

void x11_enable(SshConnection* ssh, X11Request req)
{
    ssh->event("X11 forwarding enabled");
    ConnectionLayer& cl = ssh->connection;
    cl.x11_enabled = true;
    cl.x11_auth = std::move(req.auth);
    cl.x11_display = std::move(req.display);
}

CoTask ssh2_request_x11(SshConnection* ssh)
{
    std::optional<X11Request> x = x11_prepare_request(ssh);
    if (!x)
        co_return 1;
    SshPacketPtr req = ssh2_new_packet(SSH2_MSG_CHANNEL_REQUEST);
    req->put_uint32(ssh->connection.main_channel->remote_id);
    req->put_string("x11-req");
    req->put_bool(true);
    req->put_bool(false);  // not a single connection
    x11_put_fake_auth(req.get(), *x->auth);
    req->put_uint32(uint32_t(x->display.screen));
    ssh2_send_packet(ssh, std::move(req));

    int answer = co_await ssh2_await_channel_reply(ssh, "X11 forwarding request");
    if (answer < 0)
        co_return 0;
    if (answer == 0) {
        ssh->event("X11 forwarding refused");
        co_return 1;
    }
    x11_enable(ssh, std::move(*x));
    co_return 1;
}

std::unique_ptr<ChannelEnd> ssh2_open_x11(SshConnection* ssh, SshChannel* c, WireReader& r, std::string* refusal)
{
    std::string_view address = r.get_string();
    uint32_t port = r.get_u32();
    if (!r.ok())
        return nullptr;  // the caller ends the connection for the bad message
    ssh->event("Received X11 connect request from %s:%d", peer_text_safe(address).c_str(), int(port));
    return x11_open_channel(ssh, c, x11_peer(address, int(port)), refusal);
}

std::unique_ptr<ChannelEnd> x11_open_channel(SshConnection* ssh, SshChannel* c, X11Peer peer, std::string* refusal)
{
    ConnectionLayer& cl = ssh->connection;
    if (!cl.x11_enabled || !cl.x11_auth) {
        *refusal = "X11 forwarding is not enabled";
        return nullptr;
    }
    auto x = std::make_unique<X11Connection>(ssh, cl.x11_auth.get(), peer);
    std::string error = x->open_display(cl.x11_display);
    if (!error.empty()) {
        ssh->event("X11 display: %s", error.c_str());
        *refusal = "Unable to open an X11 connection";
        return nullptr;
    }
    ssh->event("Opening X11 forward connection succeeded");
    c->kind = ChannelKind::x11;
    return x;
}
