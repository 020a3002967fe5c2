// The client's half of the post-quantum hybrid exchanges against a
// scripted server half: what it sends, and the replies it must refuse.
// The whole exchange, through to keys both sides agree on, runs against
// an independent peer in the end-to-end tests.
#include "crypto/mlkem.h"
#include "crypto/sntrup761.h"
#include "tests/ssh/ssh_fixture.h"

namespace {

using SshHybridKex = SshHarness;

struct Method {
    const char* name;
    size_t public_bytes, ciphertext_bytes;
};
const Method methods[] = {
    {"sntrup761x25519-sha512@openssh.com", SNTRUP761_PUBLIC_BYTES, SNTRUP761_CIPHERTEXT_BYTES},
    {"sntrup761x25519-sha512", SNTRUP761_PUBLIC_BYTES, SNTRUP761_CIPHERTEXT_BYTES},
    {"mlkem768x25519-sha256", MLKEM768_PUBLIC_BYTES, MLKEM768_CIPHERTEXT_BYTES},
};

TEST_F(SshHybridKex, InitCarriesKemKeyThenX25519)
{
    for (const Method& m : methods) {
        SCOPED_TRACE(m.name);
        new_connection();
        ServerOffer o;
        o.kex = m.name;
        begin_kex(o);
        SshPacketPtr init = client_message();
        ASSERT_TRUE(init);
        ASSERT_EQ(init->type, SSH2_MSG_KEXDH_INIT);
        WireReader r = init->reader();
        std::string_view q_c = r.get_string();
        ASSERT_TRUE(r.finished());
        ASSERT_EQ(q_c.size(), m.public_bytes + 32);
        const uint8_t* ek = reinterpret_cast<const uint8_t*>(q_c.data());
        if (m.public_bytes == MLKEM768_PUBLIC_BYTES) {
            // A well-formed encapsulation key: it passes the modulus check.
            uint8_t ct[MLKEM768_CIPHERTEXT_BYTES], key[32], msg[32] = {7};
            EXPECT_TRUE(mlkem768_encapsulate(ct, key, ek, msg));
        }
        // The X25519 half is a real value, not left empty.
        EXPECT_NE(std::string(q_c.substr(m.public_bytes)), std::string(32, '\0'));
        ssh.reset();
    }
}

// Q_S of the wrong length either way, an X25519 value whose shared secret
// is all zeros (zero itself and a point of small order), and a reply cut
// inside its last field: each ends the connection before any key is used.
TEST_F(SshHybridKex, BadRepliesEndTheConnection)
{
    struct Case {
        const char* what;
        long length_change;  // bytes added to (or cut from) Q_S
        int x25519_u;        // the server's X25519 value as a small number, or -1
        bool cut;            // the reply ends inside the signature
        const char* error;
    };
    // clang-format off
    const Case cases[] = {
        {"short",     -1, -1, false, "key exchange reply has the wrong length"},
        {"long",       1, -1, false, "key exchange reply has the wrong length"},
        {"zero",       0,  0, false, "all-zero shared secret"},
        {"order 4",    0,  1, false, "all-zero shared secret"},
        {"cut",        0, -1, true,  "unable to parse key exchange reply packet"},
    };
    // clang-format on
    for (const Method& m : methods) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(m.name) + " " + c.what);
            fe.connection_errors.clear();
            new_connection();
            ServerOffer o;
            o.kex = m.name;
            begin_kex(o);
            ASSERT_TRUE(client_message());
            std::string q_s(size_t(long(m.ciphertext_bytes + 32) + c.length_change), '\x5a');
            if (c.x25519_u >= 0) {
                q_s.replace(m.ciphertext_bytes, 32, std::string(32, '\0'));
                q_s[m.ciphertext_bytes] = char(c.x25519_u);
            }
            SshPacketPtr reply = packet(SSH2_MSG_KEXDH_REPLY);
            std::vector<uint8_t> blob = rsa_export_public_blob(*test_host_key());
            reply->put_string(blob.data(), blob.size());
            reply->put_string(q_s);
            if (c.cut)
                reply->put_uint32(40);
            else
                reply->put_string(std::string(40, 's'));
            send(std::move(reply));
            expect_fatal(c.error);
            ssh.reset();
        }
    }
}

}  // namespace
