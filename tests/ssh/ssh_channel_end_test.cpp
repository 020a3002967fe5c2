// The seam between the connection layer and channels that are not the
// main session: opens we make, data and windows both ways, EOF and CLOSE,
// and refusals, against the scripted server.
#include <string>
#include <vector>

#include "tests/ssh/ssh_fixture.h"

namespace {

// Records every call; data() reports what the test says is buffered.
struct RecordingEnd : ChannelEnd {
    // Both pointers are borrowed from the fixture. The channel owns and frees this object, so the
    // record has to live elsewhere to be read after "gone".
    std::vector<std::string>* calls;
    std::string* received;
    size_t backlog = 0;
    RecordingEnd(std::vector<std::string>* c, std::string* r) : calls(c), received(r) {}
    size_t data(const char* p, size_t n) override
    {
        received->append(p, n);
        return backlog;
    }
    void eof() override
    {
        calls->push_back("eof");
        // The base class makes the client answer the server's EOF with a CLOSE, which the first
        // test waits for; recording alone would leave the channel open.
        ChannelEnd::eof();
    }
    void unthrottle() override { calls->push_back("unthrottle"); }
    void open_confirmed() override { calls->push_back("confirmed"); }
    void open_refused(const std::string& why) override { calls->push_back("refused " + why); }
    void gone() override { calls->push_back("gone"); }
};

class SshChannelEnd : public SshHarness {
protected:
    // Plays both sides of an open that succeeds, so open_session() must have run first. The
    // returned pointer is borrowed from the connection and is dead once the channel is closed.
    SshChannel* open_test_channel(uint32_t server_window)
    {
        auto end = std::make_unique<RecordingEnd>(&calls, &received);
        SshChannel* c =
            channel_open_outgoing(ssh.get(), "direct-tcpip", ChannelKind::pending_port, std::move(end), "xyz");
        SshPacketPtr open = client_message();
        EXPECT_TRUE(open && open->type == SSH2_MSG_CHANNEL_OPEN);
        WireReader r = open->reader();
        EXPECT_EQ(r.get_string(), "direct-tcpip");
        our_id = r.get_u32();
        // Skips our initial window and largest packet, four bytes each; what remains is the data
        // specific to the channel type.
        r.skip(8);
        EXPECT_EQ(r.get_rest(), "xyz");
        SshPacketPtr conf = packet(SSH2_MSG_CHANNEL_OPEN_CONFIRMATION);
        conf->put_uint32(our_id);
        // The server's own number for the channel. It differs from the main channel's 7 and from
        // our_id, so a client that addressed its packets with the wrong number would be noticed.
        conf->put_uint32(77);
        conf->put_uint32(server_window);
        conf->put_uint32(1000);
        send(std::move(conf));
        return c;
    }
    // Like channel_reply(), but addressed to the test channel; our_id must already have been read
    // from the client's open.
    SshPacketPtr for_channel(int type)
    {
        SshPacketPtr p = packet(type);
        p->put_uint32(our_id);
        return p;
    }
    std::vector<std::string> calls;
    std::string received;
    uint32_t our_id = 0;
};

TEST_F(SshChannelEnd, OpenedChannelCarriesDataWithinWindowsAndEndsWithGone)
{
    open_session();
    SshChannel* c = open_test_channel(1500);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], "confirmed");
    EXPECT_EQ(c->kind, ChannelKind::forwarded_port);

    // Our data: cut to the server's largest packet and held beyond its window.
    std::string out(2000, 'a');
    // With a window of 1500, 1500 of the 2000 bytes leave as packets of 1000 and 500, and the
    // return value is the 500 still held.
    EXPECT_EQ(channel_write(c, out.data(), out.size()), 500u);
    for (size_t expect : {1000u, 500u}) {
        SshPacketPtr d = client_message();
        ASSERT_TRUE(d && d->type == SSH2_MSG_CHANNEL_DATA);
        WireReader r = d->reader();
        EXPECT_EQ(r.get_u32(), 77u);
        EXPECT_EQ(r.get_string().size(), expect);
    }
    EXPECT_FALSE(client_message());
    SshPacketPtr adjust = for_channel(SSH2_MSG_CHANNEL_WINDOW_ADJUST);
    // Room for 4000 more lets the held 500 bytes out, and the emptied queue is what triggers
    // "unthrottle".
    adjust->put_uint32(4000);
    send(std::move(adjust));
    ASSERT_TRUE(client_message());
    EXPECT_EQ(calls.back(), "unthrottle");
    channel_write_eof(c);
    SshPacketPtr eof_out = client_message();
    ASSERT_TRUE(eof_out);
    EXPECT_EQ(eof_out->type, SSH2_MSG_CHANNEL_EOF);

    // The server's data: the window re-opens by what the end still holds.
    auto* end = static_cast<RecordingEnd*>(c->end.get());
    // Both fields are shrunk by hand so that 1500 bytes use up most of the window: 500 stay open,
    // while a backlog of 1800 would justify only 2000 - 1800 = 200, so no adjustment is due.
    c->window_size = c->local_window = 2000;
    end->backlog = 1800;
    std::string in(1500, 'b');
    SshPacketPtr d = for_channel(SSH2_MSG_CHANNEL_DATA);
    d->put_string(in);
    send(std::move(d));
    EXPECT_TRUE(received == in);
    EXPECT_FALSE(client_message()) << "no window while the end holds most of it";
    // With nothing held any more the window goes back to its full 2000, and as 500 are still open
    // the adjustment is 1500.
    channel_window_after_backlog(c, 0);
    SshPacketPtr wa = client_message();
    ASSERT_TRUE(wa);
    EXPECT_EQ(wa->type, SSH2_MSG_CHANNEL_WINDOW_ADJUST);
    WireReader wr = wa->reader();
    wr.get_u32();
    EXPECT_EQ(wr.get_u32(), 1500u);

    // EOF goes to the end (which closes), CLOSE frees it.
    send(for_channel(SSH2_MSG_CHANNEL_EOF));
    EXPECT_EQ(calls.back(), "eof");
    SshPacketPtr close = client_message();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->type, SSH2_MSG_CHANNEL_CLOSE);
    // This frees the channel together with its end, so neither pointer may be used below; the
    // lookup goes by number instead.
    send(for_channel(SSH2_MSG_CHANNEL_CLOSE));
    EXPECT_EQ(calls.back(), "gone");
    EXPECT_FALSE(find_channel(ssh.get(), our_id));
    EXPECT_EQ(ssh->state, ConnState::session);
}

TEST_F(SshChannelEnd, RefusedOpenNamesTheReasonAndFreesTheChannel)
{
    open_session();
    auto end = std::make_unique<RecordingEnd>(&calls, &received);
    // The returned pointer is dropped because the refusal frees the channel. open_test_channel()
    // can't serve here, as it always confirms.
    channel_open_outgoing(ssh.get(), "direct-tcpip", ChannelKind::pending_port, std::move(end), "");
    SshPacketPtr open = client_message();
    ASSERT_TRUE(open);
    WireReader r = open->reader();
    r.get_string();
    our_id = r.get_u32();
    SshPacketPtr fail = for_channel(SSH2_MSG_CHANNEL_OPEN_FAILURE);
    fail->put_uint32(9);  // beyond the known codes
    fail->put_string("nope");
    fail->put_string("en");
    send(std::move(fail));
    // Exactly two calls: the refusal comes before "gone", and "confirmed" never appears.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "refused <unknown reason code> [nope]");
    EXPECT_EQ(calls[1], "gone");
    EXPECT_FALSE(find_channel(ssh.get(), our_id));
}

TEST_F(SshChannelEnd, ConnectionEndTellsEveryEnd)
{
    open_session();
    open_test_channel(1000);
    // channel_reply() names the main channel, so the test channel is left as the one that keeps
    // the session up.
    send(channel_reply(SSH2_MSG_CHANNEL_CLOSE));  // the main channel goes: nothing else does
    EXPECT_EQ(ssh->state, ConnState::session);
    // No CLOSE from the server precedes this, so "gone" has to come from the connection's own
    // shutdown.
    ssh_fatal(ssh.get(), "test end");
    EXPECT_EQ(calls.back(), "gone");
}

}  // namespace
