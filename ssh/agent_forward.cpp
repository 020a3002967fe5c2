// Agent forwarding: the request on the session channel, and the channels
// the server then opens, whose byte stream is cut into agent requests that
// go to the local agent one at a time, each answer written back in order.
#include "ssh/agent.h"
#include "ssh/channel.h"
#include "ssh/ssh.h"

CoTask ssh2_request_agent_forwarding(SshConnection* ssh)
{
    SshChannel* main = ssh->connection.main_channel;
    if (!ssh->config.AgentFwd || !main || ssh->connection.nc_mode || !ssh->agent->available())
        co_return 1;
    ssh->event("Requesting OpenSSH-style agent forwarding");
    SshPacketPtr req = ssh2_new_packet(SSH2_MSG_CHANNEL_REQUEST);
    req->put_uint32(main->remote_id);
    req->put_string("auth-agent-req@openssh.com");
    req->put_bool(true);
    ssh2_send_packet(ssh, std::move(req));
    int answer = co_await ssh2_await_channel_reply(ssh, "agent forwarding request");
    if (answer < 0)
        co_return 0;
    if (answer == 1) {
        ssh->event("Agent forwarding enabled");
        ssh->connection.agent_forwarding_enabled = true;
    } else {
        ssh->event("Agent forwarding refused");
    }
    co_return 1;
}

namespace {

// The local end of a forwarded agent channel. It never holds bytes back,
// so the channel's window stays open.
class AgentChannelEnd final : public ChannelEnd {
public:
    explicit AgentChannelEnd(SshConnection* ssh)
        : forwarder_(
              ssh->agent.get(),
              [this](const AgentMessage& m) {
                  if (channel)
                      channel_write(channel, reinterpret_cast<const char*>(m.data()), m.size());
              },
              [this] {
                  if (channel)
                      channel_close_local(channel);
              })
    {}
    size_t data(const char* p, size_t n) override
    {
        forwarder_.feed(std::string_view(p, n));
        return 0;
    }
    void gone() override { channel = nullptr; }

private:
    AgentForwarder forwarder_;
};

}  // namespace

std::unique_ptr<ChannelEnd> agent_channel_open(SshConnection* ssh, SshChannel* c, WireReader&, std::string* refusal)
{
    // Only a server we asked may reach the agent.
    if (!ssh->connection.agent_forwarding_enabled) {
        *refusal = "Agent forwarding is not enabled";
        return nullptr;
    }
    c->kind = ChannelKind::agent;
    return std::make_unique<AgentChannelEnd>(ssh);
}
