// Public-key login with a key file against the scripted server: the key is
// offered without a signature, the passphrase is asked only once the server
// accepts it (again after a wrong one), the signature verifies over the
// session identifier and the request, RSA signs with what server-sig-algs
// offers, and a refused or unusable key goes on to the next method. The
// agent's keys come first, in order, and decide whether the key file is
// offered itself.
#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

#include "ssh/hostkey.h"
#include "tests/crypto/keyfile_fixtures.h"
#include "tests/ssh/agent_fake.h"
#include "tests/ssh/ssh_fixture.h"

namespace {

class SshPubkey : public SshHarness {
protected:
    void use_key_file(std::string_view text)
    {
        // Other test runs on the machine use the same folder.
        path = ::testing::TempDir() + "vireo_pubkey_test." + std::to_string(getpid()) + ".key";
        std::ofstream(path, std::ios::binary) << text;
        cfg.PublicKeyFile = filename_from_text(path);
    }
    void TearDown() override
    {
        std::remove(path.c_str());
        SshHarness::TearDown();
    }
    // Key exchange, optionally EXT_INFO, the service and the "none" request.
    void reach_methods(const char* sig_algs)
    {
        begin_kex();
        finish_kex();
        if (sig_algs) {
            SshPacketPtr ext = packet(SSH2_MSG_EXT_INFO);
            ext->put_uint32(1);
            ext->put_string("server-sig-algs");
            ext->put_string(sig_algs);
            send(std::move(ext));
        }
        ASSERT_EQ(client_message()->type, SSH2_MSG_SERVICE_REQUEST);
        SshPacketPtr acc = packet(SSH2_MSG_SERVICE_ACCEPT);
        acc->put_string("ssh-userauth");
        send(std::move(acc));
        ASSERT_EQ(client_message()->type, SSH2_MSG_USERAUTH_REQUEST);  // "none"
        send_auth_failure("publickey,password");
    }
    struct Request {
        std::string method, alg, blob, sig;
        bool signed_ = false;
        SshPacketPtr pkt;
    };
    Request next_request()
    {
        Request q;
        q.pkt = client_message();
        EXPECT_TRUE(q.pkt);
        if (!q.pkt)
            return q;
        EXPECT_EQ(q.pkt->type, SSH2_MSG_USERAUTH_REQUEST);
        WireReader r = q.pkt->reader();
        r.get_string();
        r.get_string();
        q.method = std::string(r.get_string());
        if (q.method == "publickey") {
            q.signed_ = r.get_bool();
            q.alg = std::string(r.get_string());
            q.blob = std::string(r.get_string());
            if (q.signed_)
                q.sig = std::string(r.get_string());
        }
        return q;
    }
    // The client talks to `agent` from the next start_client on.
    void use_agent() { agent_transport = std::make_unique<FakeAgent>(&agent); }
    void accept_offer(const Request& offer)
    {
        SshPacketPtr ok = packet(SSH2_MSG_USERAUTH_PK_OK);
        ok->put_string(offer.alg);
        ok->put_string(offer.blob);
        send(std::move(ok));
    }
    // Whether the signed request's signature verifies under its algorithm
    // over the session identifier and the request up to the signature.
    bool signature_verifies(const Request& sig)
    {
        std::vector<uint8_t> data;
        blob_put_string(data, session_id.data(), session_id.size());
        size_t sig_field = sig.sig.size() + 4;
        data.insert(data.end(), sig.pkt->data.begin() + long(sig.pkt->body) - 1,
                    sig.pkt->data.begin() + long(sig.pkt->length - sig_field));
        for (size_t i = 0; i < host_key_count; ++i) {
            const HostKeyAlg* alg = host_key_list[i];
            if (sig.alg != alg->name)
                continue;
            auto key = alg->from_public_blob(
                *alg, std::span(reinterpret_cast<const uint8_t*>(sig.blob.data()), sig.blob.size()));
            return key && key->verify(std::span(reinterpret_cast<const uint8_t*>(sig.sig.data()), sig.sig.size()), data);
        }
        return false;
    }
    bool logged(const std::string& line) const
    {
        return std::find(fe.events.begin(), fe.events.end(), line) != fe.events.end();
    }
    std::string path;
    FakeAgent::Shared agent;
};

}  // namespace

TEST_F(SshPubkey, OfferThenPassphraseThenSignatureWithTheOfferedAlgorithm)
{
    namespace kf = keyfile_fixtures;
    struct Case {
        std::string_view key;
        const char* passphrase;  // asked after a wrong one; none for a plain file
        const char* sig_algs;    // none: no EXT_INFO at all
        const char* alg;
    } cases[] = {
        {kf::kOwn2Encrypted, "correct horse", nullptr, "ssh-rsa"},
        {kf::kOwn2Encrypted, "correct horse", "ssh-ed25519,ssh-rsa", "ssh-rsa"},
        {kf::kOwn2Encrypted, "correct horse", "rsa-sha2-256,ssh-rsa", "rsa-sha2-256"},
        {kf::kOwn2Encrypted, "correct horse", "ssh-ed25519,rsa-sha2-256,rsa-sha2-512", "rsa-sha2-512"},
        // The curve keys sign under their own type, whatever the list says.
        {kf::kEd25519OwnEncrypted, "pw", "rsa-sha2-512", "ssh-ed25519"},
        {kf::kEd25519Openssh, nullptr, nullptr, "ssh-ed25519"},
        {kf::kEcdsaOpensshCtr, "pw", "ssh-ed25519", "ecdsa-sha2-nistp256"},
        {kf::kEcdsa384Openssh, nullptr, nullptr, "ecdsa-sha2-nistp384"},
        {kf::kEcdsa521Own, nullptr, nullptr, "ecdsa-sha2-nistp521"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alg);
        use_key_file(c.key);
        fe = FakeFrontEnd();
        if (c.passphrase)
            fe.prompt_answers = {"wrong", c.passphrase};
        new_connection();
        reach_methods(c.sig_algs);
        Request offer = next_request();
        EXPECT_EQ(offer.method, "publickey");
        EXPECT_FALSE(offer.signed_);
        EXPECT_EQ(offer.alg, c.alg);
        EXPECT_TRUE(fe.prompt_texts.empty());  // nothing asked before the server accepts

        SshPacketPtr ok = packet(SSH2_MSG_USERAUTH_PK_OK);
        ok->put_string(offer.alg);
        ok->put_string(offer.blob);
        send(std::move(ok));
        Request sig = next_request();
        ASSERT_TRUE(sig.signed_);
        EXPECT_EQ(fe.prompt_texts.size(), c.passphrase ? 2u : 0u);
        EXPECT_EQ(fe.output.find("Wrong passphrase\r\n") != std::string::npos, c.passphrase != nullptr);
        EXPECT_EQ(sig.alg, c.alg);
        EXPECT_EQ(sig.blob, offer.blob);
        EXPECT_TRUE(signature_verifies(sig));
        send(packet(SSH2_MSG_USERAUTH_SUCCESS));
        EXPECT_NE(std::find(fe.events.begin(), fe.events.end(), "Access granted"), fe.events.end());
        ssh.reset();
    }
}

TEST_F(SshPubkey, RefusedOrUnusableKeyGoesOnToThePassword)
{
    // Refused offer: no passphrase asked, the password follows.
    use_key_file(keyfile_fixtures::kOwn2Encrypted);
    fe.prompt_answers = {"secret"};
    new_connection();
    reach_methods("rsa-sha2-512");
    EXPECT_FALSE(next_request().signed_);
    send_auth_failure("publickey,password");
    EXPECT_NE(fe.output.find("Server refused our key"), std::string::npos);
    Request pw = next_request();
    EXPECT_EQ(pw.method, "password");
    EXPECT_EQ(fe.prompt_texts.size(), 1u);
    ssh.reset();

    // A file whose MAC fails after the server accepted the key: reported,
    // and the password goes out at once, since the server waits for us.
    std::string damaged(keyfile_fixtures::kOwn2);
    damaged.replace(damaged.find("Private-MAC: ") + 13, 1,
                    damaged[damaged.find("Private-MAC: ") + 13] == '0' ? "1" : "0");
    use_key_file(damaged);
    fe = FakeFrontEnd();
    fe.prompt_answers = {"secret"};
    new_connection();
    reach_methods("rsa-sha2-512");
    Request offer = next_request();
    SshPacketPtr ok = packet(SSH2_MSG_USERAUTH_PK_OK);
    ok->put_string(offer.alg);
    ok->put_string(offer.blob);
    send(std::move(ok));
    EXPECT_NE(fe.output.find("Unable to load private key file \"" + path + "\" (MAC failed)"), std::string::npos);
    EXPECT_EQ(next_request().method, "password");
    ssh.reset();

    // A key type this build cannot sign with is named, and never offered.
    use_key_file(keyfile_fixtures::kEd448Pkcs8);
    fe = FakeFrontEnd();
    fe.prompt_answers = {"secret"};
    new_connection();
    reach_methods(nullptr);
    EXPECT_NE(fe.output.find("(this build cannot use ssh-ed448 keys yet)"), std::string::npos);
    EXPECT_EQ(next_request().method, "password");
}

TEST_F(SshPubkey, AgentKeysAreOfferedInOrderAndTheAgentSignsTheAcceptedOne)
{
    agent_hold(agent.store, keyfile_fixtures::kDsaPem);
    agent_hold(agent.store, keyfile_fixtures::kRsaOpenssh);
    const auto& ids = agent.store.identities();
    use_agent();
    fe.prompt_answers = {"secret"};
    reach_methods("rsa-sha2-256");
    Request first = next_request();
    EXPECT_EQ(first.alg, "ssh-dss");
    EXPECT_EQ(first.blob, std::string(ids[0].blob.begin(), ids[0].blob.end()));
    EXPECT_FALSE(first.signed_);
    send_auth_failure("publickey,password");
    Request second = next_request();
    EXPECT_EQ(second.alg, "rsa-sha2-256");
    EXPECT_FALSE(second.signed_);
    accept_offer(second);
    Request sig = next_request();
    ASSERT_TRUE(sig.signed_);
    EXPECT_EQ(sig.alg, "rsa-sha2-256");
    EXPECT_TRUE(signature_verifies(sig));
    // The agent was asked for the SHA-256 signature.
    ASSERT_EQ(agent.requests.size(), 2u);
    WireReader r(agent.requests[1].data() + 5, agent.requests[1].size() - 5);
    r.get_string();
    r.get_string();
    EXPECT_EQ(r.get_u32(), SSH_AGENT_RSA_SHA2_256);
    // Refused: the password is next; the quiet refusal left no terminal text.
    send_auth_failure("publickey,password");
    EXPECT_EQ(next_request().method, "password");
    for (const char* line : {"Satchel is running. Requesting keys.", "Satchel has 2 SSH-2 keys", "Trying Satchel key #0",
                             "Server refused public key", "Trying Satchel key #1", "Sending Satchel's response"})
        EXPECT_TRUE(logged(line)) << line;
    EXPECT_EQ(fe.output.find("Server refused our key"), std::string::npos);
    EXPECT_NE(fe.output.find("from agent\r\n"), std::string::npos);
}

TEST_F(SshPubkey, TheKeyFileDecidesWhichAgentKeysAreUsed)
{
    agent_hold(agent.store, keyfile_fixtures::kDsaPem);
    agent_hold(agent.store, keyfile_fixtures::kRsaOpenssh);
    std::string rsa_blob(agent.store.identities()[1].blob.begin(), agent.store.identities()[1].blob.end());

    // In the agent: only that key, only through the agent; the file itself
    // is not offered after it.
    use_key_file(keyfile_fixtures::kRsaOpenssh);
    use_agent();
    fe.prompt_answers = {"secret"};
    reach_methods("rsa-sha2-512");
    EXPECT_TRUE(logged("Satchel key #1 matches configured key file"));
    Request offer = next_request();
    EXPECT_EQ(offer.blob, rsa_blob);
    send_auth_failure("publickey,password");
    EXPECT_EQ(next_request().method, "password");
    EXPECT_FALSE(logged("Offered public key"));
    EXPECT_FALSE(logged("Trying Satchel key #0"));
    ssh.reset();

    // Not in the agent: the agent's keys are not used at all.
    agent = FakeAgent::Shared();
    agent_hold(agent.store, keyfile_fixtures::kDsaPem);
    fe = FakeFrontEnd();
    fe.prompt_answers = {"secret"};
    new_connection();
    use_agent();
    reach_methods("rsa-sha2-512");
    EXPECT_TRUE(logged("Configured key file not in Satchel"));
    Request file_offer = next_request();
    EXPECT_EQ(file_offer.blob, rsa_blob);
    EXPECT_TRUE(logged("Offered public key"));
    EXPECT_FALSE(logged("Trying Satchel key #0"));
}

TEST_F(SshPubkey, AgentRepliesMayComeLaterButServerPacketsMayNotComeMeanwhile)
{
    agent_hold(agent.store, keyfile_fixtures::kRsaOpenssh);
    agent.deferred = true;
    use_agent();
    fe.prompt_answers = {"secret"};
    begin_kex();
    finish_kex();
    ASSERT_EQ(client_message()->type, SSH2_MSG_SERVICE_REQUEST);
    SshPacketPtr acc = packet(SSH2_MSG_SERVICE_ACCEPT);
    acc->put_string("ssh-userauth");
    send(std::move(acc));
    // Waiting for the key list: nothing goes out until it comes.
    EXPECT_FALSE(client_message());
    agent.answer_pending();
    ASSERT_EQ(client_message()->type, SSH2_MSG_USERAUTH_REQUEST);  // "none"
    send_auth_failure("publickey,password");
    Request offer = next_request();
    accept_offer(offer);
    EXPECT_FALSE(client_message());  // the signature is still with the agent
    agent.answer_pending();
    Request sig = next_request();
    ASSERT_TRUE(sig.signed_);
    EXPECT_TRUE(signature_verifies(sig));
    ssh.reset();

    // A server message while the agent has not answered ends the session.
    fe = FakeFrontEnd();
    new_connection();
    use_agent();
    begin_kex();
    finish_kex();
    ASSERT_EQ(client_message()->type, SSH2_MSG_SERVICE_REQUEST);
    SshPacketPtr acc2 = packet(SSH2_MSG_SERVICE_ACCEPT);
    acc2->put_string("ssh-userauth");
    send(std::move(acc2));
    send_auth_failure("publickey");
    expect_fatal("Unexpected data from server while waiting for agent response");
    agent.answer_pending();  // a late reply finds nobody waiting
}

TEST_F(SshPubkey, AnAgentThatDoesNotSignLeavesTheServerToTheNextMethod)
{
    agent_hold(agent.store, keyfile_fixtures::kRsaOpenssh);
    use_agent();
    fe.prompt_answers = {"secret"};
    reach_methods("rsa-sha2-512");
    agent.silent = true;  // the list came; the signature will not
    Request offer = next_request();
    accept_offer(offer);
    EXPECT_EQ(next_request().method, "password");
    EXPECT_TRUE(logged("No reply received from Satchel"));
    ssh.reset();

    // An agent that answers a sign request with anything but a signature
    // is fatal: here it has dropped the key since it listed it.
    agent = FakeAgent::Shared();
    agent_hold(agent.store, keyfile_fixtures::kRsaOpenssh);
    fe = FakeFrontEnd();
    new_connection();
    use_agent();
    reach_methods("rsa-sha2-512");
    Request offer2 = next_request();
    agent.store.remove(0);
    accept_offer(offer2);
    expect_fatal("Satchel failed to answer challenge");
}
