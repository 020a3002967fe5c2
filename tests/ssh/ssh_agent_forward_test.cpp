// Agent forwarding against the scripted server: the request on the session
// channel, the agent channel the server then opens (pipelined, split and
// oversize requests, the agent gone), and refusal of agent channels when
// forwarding was not asked for or not granted.
#include <string>
#include <vector>

#include "tests/crypto/keyfile_fixtures.h"
#include "tests/ssh/agent_fake.h"
#include "tests/ssh/ssh_fixture.h"

namespace {

class SshAgentForward : public SshHarness {
protected:
    void SetUp() override
    {
        SshHarness::SetUp();
        cfg.RemoteCommand = "run-me";
        agent_hold(agent.store, keyfile_fixtures::kRsaOpenssh);
    }
    // Login, the session channel, and the server's answer to the
    // forwarding request (none: no request expected), up to the command.
    void session(int forwarding_answer)
    {
        agent_transport = std::make_unique<FakeAgent>(&agent);
        login();
        SshPacketPtr open = client_message();
        ASSERT_TRUE(open && open->type == SSH2_MSG_CHANNEL_OPEN);
        WireReader open_r = open->reader();
        open_r.get_string();
        client_channel = open_r.get_u32();
        confirm_channel(client_channel, 65536, 32768);
        SshPacketPtr req = client_message();
        ASSERT_TRUE(req && req->type == SSH2_MSG_CHANNEL_REQUEST);
        WireReader r = req->reader();
        r.get_u32();
        std::string name(r.get_string());
        if (forwarding_answer) {
            ASSERT_EQ(name, "auth-agent-req@openssh.com");
            EXPECT_TRUE(r.get_bool());
            EXPECT_TRUE(r.finished());
            send(channel_reply(forwarding_answer));
            req = client_message();
            ASSERT_TRUE(req);
            r = req->reader();
            r.get_u32();
            name = std::string(r.get_string());
        }
        ASSERT_EQ(name, "pty-req");
        send(channel_reply(SSH2_MSG_CHANNEL_SUCCESS));
        ASSERT_TRUE(client_message());  // exec
        send(channel_reply(SSH2_MSG_CHANNEL_SUCCESS));
        ASSERT_EQ(ssh->state, ConnState::session);
    }
    // The server opens an agent channel; the client's answer.
    SshPacketPtr open_agent_channel()
    {
        SshPacketPtr open = packet(SSH2_MSG_CHANNEL_OPEN);
        open->put_string("auth-agent@openssh.com");
        open->put_uint32(kServerAgent);
        open->put_uint32(65536);
        open->put_uint32(32768);
        send(std::move(open));
        SshPacketPtr answer = client_message();
        if (answer && answer->type == SSH2_MSG_CHANNEL_OPEN_CONFIRMATION) {
            WireReader r = answer->reader();
            EXPECT_EQ(r.get_u32(), kServerAgent);
            agent_channel = r.get_u32();
        }
        return answer;
    }
    void send_data(const std::string& bytes)
    {
        SshPacketPtr d = packet(SSH2_MSG_CHANNEL_DATA);
        d->put_uint32(agent_channel);
        d->put_string(bytes);
        send(std::move(d));
    }
    // Everything the client sent back on the agent channel since the last
    // call, and whether it closed the channel.
    std::string replies(bool* closed = nullptr)
    {
        std::string out;
        while (SshPacketPtr p = client_message()) {
            WireReader r = p->reader();
            EXPECT_EQ(r.get_u32(), kServerAgent);
            if (p->type == SSH2_MSG_CHANNEL_DATA)
                out += r.get_string();
            else if (p->type == SSH2_MSG_CHANNEL_CLOSE && closed)
                *closed = true;
        }
        return out;
    }
    static std::string text(const AgentMessage& m) { return std::string(m.begin(), m.end()); }

    static constexpr uint32_t kServerAgent = 31;
    FakeAgent::Shared agent;
    uint32_t agent_channel = 0;
};

}  // namespace

TEST_F(SshAgentForward, RequestsOnTheChannelAreAnsweredInOrderWhateverThePackets)
{
    cfg.AgentFwd = 1;
    session(SSH2_MSG_CHANNEL_SUCCESS);
    EXPECT_NE(std::find(fe.events.begin(), fe.events.end(), "Agent forwarding enabled"), fe.events.end());
    SshPacketPtr answer = open_agent_channel();
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->type, SSH2_MSG_CHANNEL_OPEN_CONFIRMATION);

    std::string list = text(agent_identities_request());
    std::string answer_list = text(agent.store.answer(agent_identities_request()));
    std::string failure = text(agent_failure_message());
    std::string unknown_sign = text(agent_sign_request(std::vector<uint8_t>{1, 2}, std::vector<uint8_t>{3}, 0));

    // Two pipelined in one packet.
    send_data(list + unknown_sign);
    EXPECT_EQ(replies(), answer_list + failure);
    // One split over three packets: 2 bytes, 3 bytes, the rest.
    send_data(unknown_sign.substr(0, 2));
    send_data(unknown_sign.substr(2, 3));
    EXPECT_EQ(replies(), "");
    send_data(unknown_sign.substr(5));
    EXPECT_EQ(replies(), failure);
    // The agent gone: the failure reply.
    agent.running = false;
    send_data(list);
    EXPECT_EQ(replies(), failure);
    agent.running = true;
    // Beyond the limit: the failure reply, then the channel's close.
    std::vector<uint8_t> over;
    blob_put_u32(over, uint32_t(AGENT_MESSAGE_MAX + 1));
    bool closed = false;
    send_data(std::string(over.begin(), over.end()) + "xyz");
    EXPECT_EQ(replies(&closed), failure);
    EXPECT_TRUE(closed);
    EXPECT_EQ(ssh->state, ConnState::session);
}

TEST_F(SshAgentForward, AgentChannelsAreRefusedUnlessForwardingWasAskedForAndGranted)
{
    struct Case {
        const char* what;
        int agent_fwd;
        int answer;  // the server's answer to the request; 0: none sent
        const char* event;
    } cases[] = {
        {"not asked for", 0, 0, nullptr},
        {"refused by the server", 1, SSH2_MSG_CHANNEL_FAILURE, "Agent forwarding refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fe = FakeFrontEnd();
        new_connection();
        cfg.AgentFwd = c.agent_fwd;
        session(c.answer);
        if (c.event) {
            EXPECT_NE(std::find(fe.events.begin(), fe.events.end(), c.event), fe.events.end());
        }
        SshPacketPtr answer = open_agent_channel();
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->type, SSH2_MSG_CHANNEL_OPEN_FAILURE);
        WireReader r = answer->reader();
        EXPECT_EQ(r.get_u32(), kServerAgent);
        r.get_u32();
        EXPECT_EQ(r.get_string(), "Agent forwarding is not enabled");
        EXPECT_EQ(ssh->state, ConnState::session);
        ssh.reset();
    }
    // With no agent running nothing is asked for either.
    fe = FakeFrontEnd();
    new_connection();
    cfg.AgentFwd = 1;
    agent.running = false;
    session(0);
    EXPECT_EQ(open_agent_channel()->type, SSH2_MSG_CHANNEL_OPEN_FAILURE);
}
