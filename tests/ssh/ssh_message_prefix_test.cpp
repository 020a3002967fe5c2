// Every message the client reads, cut short at every length: each handler
// either acts as it does on the whole message or ends the connection with
// a protocol error naming what was malformed. A handler that read missing
// fields as zero or empty would do something else (an exit-status without
// its value reported as exit 0, say). Where the protocol forbids trailing
// bytes, one extra byte is refused the same way.
#include <functional>

#include "crypto/mlkem.h"
#include "tests/ssh/ssh_fixture.h"

namespace {

using SshMessagePrefix = SshHarness;

// What the client did after one message.
struct Outcome {
    // Order counts: the vector compares element by element, so the same packets written in another
    // order make a different outcome.
    std::vector<int> sent;  // types of the packets it wrote, IGNOREs left out
    // Stays -1 when the client sent no SSH2_MSG_DISCONNECT, a value none of the protocol's reason
    // codes has.
    int disconnect_reason = -1;
    std::vector<std::string> errors, events;
    std::string output;
    int exit_code = 0;
    bool open = false;
    // Compares all the fields, so one added to the struct joins the comparison by itself. This is
    // how a cut message is judged to have acted like the whole one.
    bool operator==(const Outcome&) const = default;
};

// Used only in failure messages. A refusal reads like "closed; sent 1; error X; exit 0; output ",
// with packets, errors and events each in the order they came.
std::string describe(const Outcome& o)
{
    std::string s = o.open ? "open;" : "closed;";
    for (int t : o.sent)
        s += " sent " + std::to_string(t);
    for (const std::string& e : o.errors)
        s += "; error " + e;
    for (const std::string& e : o.events)
        s += "; event " + e;
    return s + "; exit " + std::to_string(o.exit_code) + "; output " + o.output;
}

// One message and the state in which it is fed. reach runs again for each length tried, because
// each run starts on a new connection.
struct Row {
    const char* what;
    // Brings a fresh client to where it waits for the message.
    std::function<void()> reach;
    // The whole message (built once, in the run that feeds it whole).
    std::function<SshPacketPtr()> message;
    // Looked for as a substring, so the client may put more text around it.
    const char* error;  // what the error for a malformed one says
    // When false, the run with an extra byte is skipped and the row says nothing about trailing
    // bytes.
    bool strict;        // trailing bytes are refused
    // Run after the message, before the client's answer is read.
    std::function<void()> after = [] {};
};

// A body of n bytes costs one run with the whole message, n runs with prefixes and, if strict, one
// with a byte added. CHANNEL_EOF has a 4-byte body, so it takes 6 connections.
TEST_F(SshMessagePrefix, EveryHandlerActsOnTheWholeMessageOrRefusesIt)
{
    // The channel rows write this as the recipient channel and after_pty_request confirms the
    // channel under it, so it has to match the number the client picks when it opens its session.
    const uint32_t ch = 256;  // the client's channel number
    // The smallest group keeps the many exchanges quick.
    ServerOffer fast;
    fast.kex = "diffie-hellman-group1-sha1";
    // Throws away what the client has already written, so that only its answer to the message
    // under test is counted.
    auto drain = [this] {
        while (client_packet()) {
        }
    };
    // fill only borrows the packet; p keeps ownership and is returned. The type is set here, so
    // fill writes the body alone.
    auto msg = [](int type, const std::function<void(SshPacket*)>& fill) {
        SshPacketPtr p = ssh2_new_packet(type);
        fill(p.get());
        return p;
    };
    auto after_version = [this] {
        start_client();
        deliver(server_version + "\r\n");
        SshPacketPtr ck = client_message();
        // Inside a lambda ASSERT_TRUE returns from the lambda only: the failure is recorded, but
        // the run that called it carries on.
        ASSERT_TRUE(ck);
        client_kexinit = payload(*ck);
    };
    auto after_kexinit = [this, fast] { begin_kex(fast); };
#ifdef VIREO_HYBRID_KEX
    auto after_hybrid_kexinit = [this] {
        ServerOffer o;
        o.kex = "mlkem768x25519-sha256";
        begin_kex(o);
    };
#endif
    auto after_gex_kexinit = [this] {
        ServerOffer o;
        o.kex = "diffie-hellman-group-exchange-sha256";
        begin_kex(o);
    };
    // Stops one step short of after_kex: the reply has been sent, and the server's NEWKEYS is the
    // next message due.
    auto after_reply = [this, fast] {
        begin_kex(fast);
        SshPacketPtr reply;
        make_kex_reply(fast, nullptr, &reply);
        send(std::move(reply));
    };
    auto after_kex = [this, fast] {
        begin_kex(fast);
        finish_kex(fast);
    };
    auto after_accept = [this, after_kex] {
        // Queued before the exchange starts, so the answers are in place whenever a prompt comes
        // up.
        fe.prompt_answers = {"secret", "", "new", "new"};
        after_kex();
        SshPacketPtr acc = packet(SSH2_MSG_SERVICE_ACCEPT);
        acc->put_string("ssh-userauth");
        send(std::move(acc));
    };
    auto after_password = [this, after_accept, drain] {
        after_accept();
        // Clears what the client wrote after the service was accepted, before the server answers
        // with a failure that names the method to try next.
        drain();
        send_auth_failure("password");
    };
    auto after_ki_request = [this, after_accept, drain] {
        after_accept();
        // Has to follow after_accept, which fills the same list and would overwrite this. The
        // single answer is for the one prompt in the USERAUTH_INFO_REQUEST row.
        fe.prompt_answers = {"4"};
        drain();
        send_auth_failure("keyboard-interactive");
    };
    auto after_open = [this, fast] { login(fast); };
    auto after_pty_request = [this, fast, drain] {
        // Set before login, so the command is already configured when the session is opened.
        cfg.RemoteCommand = "run-me";
        login(fast);
        drain();
        confirm_channel(ch, 65536, 32768);
    };
    auto in_session = [this, fast] { open_session(fast); };

    // clang-format off
    const Row rows[] = {
        {"KEXINIT", after_version, [this] { return server_kexinit(ServerOffer()); },
         "key exchange packet was malformed", false},
        // A reply signs one exchange, but its prefixes and its longer
        // form are refused before the signature is looked at.
        {"KEXDH_REPLY", after_kexinit,
         [this, fast] {
             SshPacketPtr reply;
             make_kex_reply(fast, nullptr, &reply);
             return reply;
         },
         "unable to parse key exchange reply packet", true},
#ifdef VIREO_HYBRID_KEX
        // The hybrid's reply: the same three strings, the middle one of a
        // fixed length.
        {"hybrid KEXDH_REPLY", after_hybrid_kexinit,
         [msg] {
             // The strings need only parse. Whatever the client makes of "key" and "sig", it must
             // not report the parse error for the whole message, or the check on the whole run
             // fails.
             return msg(SSH2_MSG_KEXDH_REPLY, [](SshPacket* p) {
                 p->put_string("key");
                 p->put_string(std::string(MLKEM768_CIPHERTEXT_BYTES + 32, '\x5a'));
                 p->put_string("sig");
             });
         },
         "unable to parse key exchange reply packet", true},
#endif
        {"KEX_DH_GEX_GROUP", after_gex_kexinit,
         [msg] {
             return msg(SSH2_MSG_KEX_DH_GEX_GROUP, [](SshPacket* p) {
                 // A 2048-bit prime has its top bit set, so as an mpint it gains a leading zero
                 // byte. The body is 4 + 257 bytes for the prime and 4 + 1 for the generator, 266
                 // in all.
                 p->put_mpint(bigint_from_bytes(dh_group14_prime, sizeof dh_group14_prime));
                 p->put_mpint(bigint_from_u32(2));
             });
         },
         "unable to read mp-ints from incoming group packet", true},
        {"NEWKEYS", after_reply, [this] { return packet(SSH2_MSG_NEWKEYS); }, "Malformed SSH2_MSG_NEWKEYS", true,
         [this, fast] { switch_keys(fast); }},
        {"SERVICE_ACCEPT", after_kex,
         [msg] { return msg(SSH2_MSG_SERVICE_ACCEPT, [](SshPacket* p) { p->put_string("ssh-userauth"); }); },
         "Malformed SSH2_MSG_SERVICE_ACCEPT from server", true},
        {"USERAUTH_FAILURE", after_accept,
         [msg] {
             return msg(SSH2_MSG_USERAUTH_FAILURE, [](SshPacket* p) {
                 p->put_string("password");
                 p->put_bool(false);
             });
         },
         "Malformed SSH2_MSG_USERAUTH_FAILURE from server", true},
        {"USERAUTH_BANNER", after_accept,
         [msg] {
             return msg(SSH2_MSG_USERAUTH_BANNER, [](SshPacket* p) {
                 p->put_string("Welcome\r\n");
                 p->put_string("en");
             });
         },
         "Malformed SSH2_MSG_USERAUTH_BANNER from server", true},
        {"USERAUTH_SUCCESS", after_password, [this] { return packet(SSH2_MSG_USERAUTH_SUCCESS); },
         "Malformed SSH2_MSG_USERAUTH_SUCCESS from server", true},
        {"USERAUTH_PASSWD_CHANGEREQ", after_password,
         [msg] {
             return msg(SSH2_MSG_USERAUTH_PASSWD_CHANGEREQ, [](SshPacket* p) {
                 p->put_string("Password expired");
                 p->put_string("en");
             });
         },
         "Malformed SSH2_MSG_USERAUTH_PASSWD_CHANGEREQ from server", true},
        {"USERAUTH_INFO_REQUEST", after_ki_request,
         [msg] {
             return msg(SSH2_MSG_USERAUTH_INFO_REQUEST, [](SshPacket* p) {
                 // Name, instruction and language tag are empty, which is valid. An empty string
                 // still takes its 4 length bytes, so prefixes shorter than 12 bytes end within
                 // these three.
                 p->put_string("");
                 p->put_string("");
                 p->put_string("");
                 p->put_uint32(1);
                 p->put_string("Code: ");
                 p->put_bool(false);
             });
         },
         "Malformed keyboard-interactive request from server", true},
        {"CHANNEL_OPEN_CONFIRMATION", after_open,
         [msg, ch] {
             return msg(SSH2_MSG_CHANNEL_OPEN_CONFIRMATION, [ch](SshPacket* p) {
                 p->put_uint32(ch);
                 // The server's own number for the channel, which is independent of the client's
                 // number before it.
                 p->put_uint32(7);
                 p->put_uint32(65536);
                 p->put_uint32(32768);
             });
         },
         "Malformed SSH2_MSG_CHANNEL_OPEN_CONFIRMATION from server", false},
        {"CHANNEL_OPEN_FAILURE", after_open,
         [msg, ch] {
             return msg(SSH2_MSG_CHANNEL_OPEN_FAILURE, [ch](SshPacket* p) {
                 p->put_uint32(ch);
                 p->put_uint32(1);
                 p->put_string("not here");
                 p->put_string("en");
             });
         },
         "Malformed SSH2_MSG_CHANNEL_OPEN_FAILURE from server", false},
        {"CHANNEL_SUCCESS", after_pty_request,
         [msg, ch] { return msg(SSH2_MSG_CHANNEL_SUCCESS, [ch](SshPacket* p) { p->put_uint32(ch); }); },
         "Malformed SSH2_MSG_CHANNEL_SUCCESS from server", true},
        {"CHANNEL_DATA", in_session,
         [msg, ch] {
             return msg(SSH2_MSG_CHANNEL_DATA, [ch](SshPacket* p) {
                 p->put_uint32(ch);
                 // The body is 4 + 4 + 3 = 11 bytes. Cut to 10, the length still says 3 but only
                 // "ou" follows; passing that on as output would differ from the whole run and
                 // fail.
                 p->put_string("out");
             });
         },
         "Malformed SSH2_MSG_CHANNEL_DATA from server", true},
        {"CHANNEL_EXTENDED_DATA", in_session,
         [msg, ch] {
             return msg(SSH2_MSG_CHANNEL_EXTENDED_DATA, [ch](SshPacket* p) {
                 p->put_uint32(ch);
                 // Data type 1 is stderr.
                 p->put_uint32(1);
                 p->put_string("err");
             });
         },
         "Malformed SSH2_MSG_CHANNEL_EXTENDED_DATA from server", true},
        {"CHANNEL_WINDOW_ADJUST", in_session,
         [msg, ch] {
             return msg(SSH2_MSG_CHANNEL_WINDOW_ADJUST, [ch](SshPacket* p) {
                 p->put_uint32(ch);
                 p->put_uint32(100);
             });
         },
         "Malformed SSH2_MSG_CHANNEL_WINDOW_ADJUST from server", true},
        {"CHANNEL_EOF", in_session,
         [msg, ch] { return msg(SSH2_MSG_CHANNEL_EOF, [ch](SshPacket* p) { p->put_uint32(ch); }); },
         "Malformed SSH2_MSG_CHANNEL_EOF from server", true},
        {"CHANNEL_CLOSE", in_session,
         [msg, ch] { return msg(SSH2_MSG_CHANNEL_CLOSE, [ch](SshPacket* p) { p->put_uint32(ch); }); },
         "Malformed SSH2_MSG_CHANNEL_CLOSE from server", true},
        {"exit-status", in_session,
         [msg, ch] {
             return msg(SSH2_MSG_CHANNEL_REQUEST, [ch](SshPacket* p) {
                 p->put_uint32(ch);
                 p->put_string("exit-status");
                 p->put_bool(true);
                 // Not zero, so a handler that took a missing value as 0 would give a different
                 // exit code. The body is 24 bytes, and prefixes of 20 to 23 bytes cut into this
                 // field.
                 p->put_uint32(3);
             });
         },
         "Malformed SSH2_MSG_CHANNEL_REQUEST from server", true},
        // exit-signal has its own rule for layouts that fit neither form
        // (ExitSignalLayouts).
        {"unknown channel request", in_session,
         [msg, ch] {
             return msg(SSH2_MSG_CHANNEL_REQUEST, [ch](SshPacket* p) {
                 p->put_uint32(ch);
                 p->put_string("frobnicate@example.com");
                 p->put_bool(true);
                 // The fields common to channel requests take 4 + 26 + 1 = 31 bytes. Longer
                 // prefixes damage only this data, whose layout a client that doesn't know the
                 // request can't check, so they may pass by acting as on the whole message.
                 p->put_string("its own data");
             });
         },
         "Malformed SSH2_MSG_CHANNEL_REQUEST from server", false},
        {"GLOBAL_REQUEST", in_session,
         [msg] {
             return msg(SSH2_MSG_GLOBAL_REQUEST, [](SshPacket* p) {
                 p->put_string("keepalive@openssh.com");
                 p->put_bool(true);
             });
         },
         "Malformed SSH2_MSG_GLOBAL_REQUEST from server", false},
        {"CHANNEL_OPEN", in_session,
         [msg] {
             return msg(SSH2_MSG_CHANNEL_OPEN, [](SshPacket* p) {
                 p->put_string("x11");
                 p->put_uint32(5);
                 p->put_uint32(1000);
                 p->put_uint32(1000);
                 // Address and port belong to the x11 type. The fields before them, 7 + 12 = 19
                 // bytes, are common to all channel opens.
                 p->put_string("127.0.0.1");
                 p->put_uint32(6010);
             });
         },
         "Malformed SSH2_MSG_CHANNEL_OPEN from server", false},
        {"EXT_INFO", in_session,
         [msg] {
             return msg(SSH2_MSG_EXT_INFO, [](SshPacket* p) {
                 // The number of name and value pairs that follow. A body cut after these 4 bytes
                 // promises a pair that isn't there.
                 p->put_uint32(1);
                 p->put_string("server-sig-algs");
                 p->put_string("rsa-sha2-256");
             });
         },
         "Malformed SSH2_MSG_EXT_INFO from server", false},
        {"DEBUG", in_session,
         [msg] {
             return msg(SSH2_MSG_DEBUG, [](SshPacket* p) {
                 p->put_bool(true);
                 p->put_string("note");
                 p->put_string("en");
             });
         },
         "Malformed SSH2_MSG_DEBUG from server", false},
        {"DISCONNECT", in_session,
         [msg] {
             return msg(SSH2_MSG_DISCONNECT, [](SshPacket* p) {
                 // Reason 11 is a disconnect by the application. It differs from the protocol
                 // error that refused() looks for in the client's own DISCONNECT.
                 p->put_uint32(11);
                 p->put_string("bye");
                 p->put_string("en");
             });
         },
         "Malformed SSH2_MSG_DISCONNECT from server", false},
    };
    // clang-format on

    // Brings a client to the row's state and feeds it the message: the
    // whole one, made in this connection (type and body are set), or body
    // under type.
    auto run = [&](const Row& row, int* type, std::string* body, bool whole) {
        // fe outlives the connection, and the outcome copies its whole error list, so errors from
        // the run before must go first.
        fe.connection_errors.clear();
        new_connection();
        row.reach();
        SshPacketPtr p;
        if (whole) {
            p = row.message();
            *type = p->type;
            // Copied before send() takes the packet. The type is kept apart, so a prefix of length
            // 0 is still a message of the right type.
            body->assign(reinterpret_cast<const char*>(p->body_ptr()), p->body_length());
        } else {
            p = packet(*type);
            // Raw bytes with no length prefix, so a cut can fall in the middle of a field.
            p->put_data(body->data(), body->size());
        }
        drain();
        // Events and output pile up over the whole connection. These marks, taken just before the
        // message goes in, leave out what reaching the state produced.
        size_t events_before = fe.events.size(), output_before = fe.output.size();
        send(std::move(p));
        // Must come before the answer is read: after NEWKEYS the harness has to change keys too.
        // Other rows do nothing here.
        row.after();
        Outcome o;
        while (SshPacketPtr c = client_message()) {
            o.sent.push_back(c->type);
            if (c->type == SSH2_MSG_DISCONNECT)
                o.disconnect_reason = int(c->reader().get_u32());
        }
        o.errors = fe.connection_errors;
        o.events.assign(fe.events.begin() + long(events_before), fe.events.end());
        o.output = fe.output.substr(output_before);
        o.exit_code = ssh->exit_code;
        // A null socket means the client has closed the connection. This and the exit code have to
        // be read before ssh is reset.
        o.open = ssh->socket != nullptr;
        ssh.reset();
        return o;
    };
    // A closed connection is not enough. There must be exactly one error, holding the expected
    // text, and the last packet sent must be a DISCONNECT with the protocol error reason.
    auto refused = [](const Outcome& o, const char* error) {
        return !o.open && o.errors.size() == 1 && o.errors[0].find(error) != std::string::npos && !o.sent.empty() &&
               o.sent.back() == SSH2_MSG_DISCONNECT && o.disconnect_reason == SSH2_DISCONNECT_PROTOCOL_ERROR;
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int type = 0;
        std::string body;
        Outcome acted = run(row, &type, &body, true);
        // If the whole message were refused, each refused prefix would match it and the row would
        // prove nothing. ASSERT ends the test here, so later rows don't run.
        ASSERT_FALSE(refused(acted, row.error)) << describe(acted);
        // Starts at the bare type byte. For messages without a body, such as NEWKEYS, the loop
        // does nothing and only the extra byte is tried.
        for (size_t n = 0; n < body.size(); ++n) {
            SCOPED_TRACE("first " + std::to_string(n) + " of " + std::to_string(body.size()) + " bytes");
            std::string cut = body.substr(0, n);
            Outcome o = run(row, &type, &cut, false);
            EXPECT_TRUE(o == acted || refused(o, row.error)) << describe(o) << "\nwhole: " << describe(acted);
        }
        if (row.strict) {
            SCOPED_TRACE("one byte more");
            // Appends one real zero byte, so the body grows by 1.
            std::string longer = body + '\0';
            Outcome o = run(row, &type, &longer, false);
            // Unlike a prefix, the longer message can't pass by acting as the whole one did; only
            // a refusal will do.
            EXPECT_TRUE(refused(o, row.error)) << describe(o);
        }
    }
}

}  // namespace
