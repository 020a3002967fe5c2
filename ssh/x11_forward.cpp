// X11 forwarding over SSH-2: the x11-req on the main channel, and each
// "x11" channel the server opens as a connection to the local display
// whose first bytes, the client's connection set-up, are checked against
// the fake authentication and rewritten with the real one.
#include <cstring>
#include <ctime>

#include "net/proxy.h"
#include "net/x11_local.h"
#include "ssh/ssh.h"
#include "ssh/x11.h"

CoTask ssh2_request_x11(SshConnection* ssh)
{
    ConnectionLayer& cl = ssh->connection;
    const SessionConfig& cfg = ssh->config;
    ssh->event("Requesting X11 forwarding");
    std::string name = x11_display_name(cfg.X11Display.c_str(), x11_default_display());
    X11Display display = x11_parse_display(name, x11_has_local_sockets());
    if (!display.error.empty()) {
        ssh->event("X11 forwarding not requested: display \"%s\": %s", name.c_str(), display.error.c_str());
        co_return 1;
    }
    std::unique_ptr<X11Auth> auth = x11_make_fake_auth(cfg.X11AuthType);
    x11_find_real_auth(*auth, display);
    if (auth->real_kind == X11_AUTH_NONE)
        ssh->event("No X authority entry for display %s: it gets no authentication", name.c_str());

    SshPacketPtr req = ssh2_new_packet(SSH2_MSG_CHANNEL_REQUEST);
    req->put_uint32(cl.main_channel->remote_id);
    req->put_string("x11-req");
    req->put_bool(true);
    req->put_bool(false);  // not a single connection
    req->put_string(x11_auth_name(auth->kind));
    std::string hex = auth->fake_hex();
    req->log_mode = LOG_BLANK_SECRET;
    req->put_string(hex);
    req->log_mode = LOG_BLANK_NONE;
    secure_wipe(hex);
    req->put_uint32(uint32_t(display.screen));
    ssh2_send_packet(ssh, std::move(req));

    SshPacket* reply = co_await ssh->auth.packets;
    int t = reply->type;
    int answer = ssh2_channel_reply(ssh, reply);
    if (answer < 0) {
        if (!ssh_closed(ssh))
            ssh_fatal(ssh, "Unexpected response to X11 forwarding request: packet type %d", t);
        co_return 0;
    }
    if (answer == 0) {
        ssh->event("X11 forwarding refused");
        co_return 1;
    }
    ssh->event("X11 forwarding enabled");
    cl.x11_enabled = true;
    cl.x11_auth = std::move(auth);
    cl.x11_display = std::move(display);
    co_return 1;
}
