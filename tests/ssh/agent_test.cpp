// The agent's message layer: the assembler over arbitrary pieces, the
// readers of replies, the key store that answers list and sign requests,
// and the socket transport's limits.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "crypto/bignum_blob.h"
#include "crypto/hash.h"
#include "crypto/rsa.h"
#include "ssh/agent.h"
#include "ssh/agent_keys.h"
#include "ssh/hostkey.h"
#include "tests/crypto/keyfile_fixtures.h"
#include "tests/ssh/agent_fake.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace {

// As strings, messages can be joined into a stream, cut with substr and compared with it.
std::string bytes(const AgentMessage& m) { return std::string(m.begin(), m.end()); }

// Feeds the stream in the given pieces; returns the messages in order and
// whether the stream was refused as too long.
std::pair<std::vector<std::string>, bool> assemble(const std::string& stream, const std::vector<size_t>& pieces)
{
    AgentMessageAssembler a;
    std::vector<std::string> out;
    size_t pos = 0;
    // Once the listed sizes run out, the rest of the stream goes in as one piece: {2, 3} means 2
    // bytes, 3 bytes, then everything left. An empty list feeds the whole stream at once.
    for (size_t i = 0; pos < stream.size(); ++i) {
        size_t n = i < pieces.size() ? pieces[i] : stream.size() - pos;
        std::string_view in(stream.data() + pos, std::min(n, stream.size() - pos));
        pos += in.size();
        // take() moves the front of the view past what it used and stops at each finished message,
        // so one piece may need several calls. Leaving after the first would lose a second message
        // in the same piece.
        while (!in.empty()) {
            auto r = a.take(in);
            if (r == AgentMessageAssembler::Result::too_long)
                return {out, true};
            if (r == AgentMessageAssembler::Result::message)
                out.push_back(bytes(a.message()));
        }
    }
    // Bytes of a message still unfinished at the end stay in the assembler and are not reported,
    // so a cut stream simply yields fewer messages.
    return {out, false};
}

}  // namespace

TEST(AgentAssembler, CutsTheStreamIntoWholeMessagesWhateverThePieces)
{
    std::string list = bytes(agent_identities_request());
    std::vector<uint8_t> blob = {1, 2, 3}, data = {9, 8};
    std::string sign = bytes(agent_sign_request(blob, data, 4));
    // The length is given because the string would otherwise end at its first NUL. Four zero bytes
    // are a complete message with a length of 0 and not even a type byte.
    std::string empty("\0\0\0\0", 4);
    // The sizes are chosen to cut at awkward places: {2, 3} first cuts inside the length prefix,
    // and list.size() + 2 leaves two of the second message's four length bytes for the next piece.
    struct Case {
        const char* what;
        std::string stream;
        std::vector<size_t> pieces;
        std::vector<std::string> want;
    } cases[] = {
        {"two requests in one piece", list + sign, {}, {list, sign}},
        {"one request in three pieces", sign, {2, 3}, {sign}},
        {"a byte at a time", list + sign, std::vector<size_t>(list.size() + sign.size(), 1), {list, sign}},
        {"the second's length split across pieces", list + sign, {list.size() + 2}, {list, sign}},
        {"a message of no body", empty + list, {}, {empty, list}},
        {"an unfinished message gives nothing", sign.substr(0, sign.size() - 1), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto [got, too_long] = assemble(c.stream, c.pieces);
        EXPECT_FALSE(too_long);
        EXPECT_EQ(got, c.want);
    }
}

TEST(AgentAssembler, RefusesALengthBeyondTheLimitBeforeTakingItsBody)
{
    std::vector<uint8_t> limit;
    blob_put_u32(limit, uint32_t(AGENT_MESSAGE_MAX));
    std::vector<uint8_t> over;
    blob_put_u32(over, uint32_t(AGENT_MESSAGE_MAX + 1));
    std::string list = bytes(agent_identities_request());
    // A request at the limit is taken (its body still to come); one past
    // it is refused after the answered ones.
    auto [at, at_refused] = assemble(list + std::string(limit.begin(), limit.end()) + "x", {});
    EXPECT_FALSE(at_refused);
    // The "x" is the first body byte of the message at the limit. Its length has been accepted but
    // its body is incomplete, so only the list request comes out.
    EXPECT_EQ(at.size(), 1u);
    auto [past, past_refused] = assemble(list + std::string(over.begin(), over.end()), {});
    EXPECT_TRUE(past_refused);
    EXPECT_EQ(past, std::vector<std::string>{list});
    // The largest length 32 bits can hold. Adding the 4 prefix bytes to it in 32 bits would wrap
    // round to 3 and slip under the limit, so this guards the comparison.
    auto [huge, huge_refused] = assemble(std::string("\xff\xff\xff\xff", 4), {});
    EXPECT_TRUE(huge_refused);
}

TEST(AgentMessages, IdentityListsAreReadOnlyWhenWhole)
{
    // The first blob opens with its own length-prefixed type name, 7 bytes of "ssh-rsa", which
    // key_type() reads back. The second is too short to hold one but must still travel through the
    // list.
    std::vector<AgentIdentity> keys = {{{0, 0, 0, 7, 's', 's', 'h', '-', 'r', 's', 'a', 1}, "one"}, {{5}, "two"}};
    AgentMessage answer = agent_identities_answer(keys);
    auto back = agent_parse_identities(answer);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0].blob, keys[0].blob);
    EXPECT_EQ((*back)[0].key_type(), "ssh-rsa");
    EXPECT_EQ((*back)[1].comment, "two");

    // The body is 40 bytes: type, count, then two blobs and two comments with 4-byte lengths.
    // Dropping the last byte and lowering the prefix to 39 keeps the frame consistent, so the
    // fault shows only in the last comment, whose length runs past the end.
    AgentMessage truncated(answer.begin(), answer.end() - 1);
    truncated[3] -= 1;
    AgentMessage bad_length = answer;
    // Now the prefix says 41 while 40 bytes follow, so it is the frame itself that is wrong.
    bad_length[3] += 1;
    // A count of 2147483647 with no entry behind it: the reader has to find that the entries are
    // missing and not rely on the count.
    AgentMessage huge_count = agent_message(SSH2_AGENT_IDENTITIES_ANSWER, std::vector<uint8_t>{0x7f, 0xff, 0xff, 0xff});
    for (const AgentMessage& m : {truncated, bad_length, huge_count, agent_failure_message(), AgentMessage{}})
        EXPECT_FALSE(agent_parse_identities(m));
    // A well-formed reply of another type is refused too, so a list can't be taken for a
    // signature.
    EXPECT_FALSE(agent_parse_sign_response(answer));
}

// An SSH-1 key as agent messages carry it: bit count, exponent, modulus.
std::vector<uint8_t> rsa1_blob(uint8_t fill)
{
    // The bytes are 512 as a 32-bit number, 17 bits and 1 0 1 for the exponent, then 512 bits (2,
    // 0) and the modulus. Its first byte 0xc0 has the top bit set, so the modulus really is 512
    // bits long. With 62 fill bytes and the last one the blob is 75 bytes.
    std::vector<uint8_t> b = {0, 0, 2, 0, 0, 17, 1, 0, 1, 2, 0, 0xc0};  // 512 bits, e = 65537
    b.insert(b.end(), 62, fill);
    b.push_back(1);  // odd
    return b;
}

TEST(AgentMessages, Rsa1KeyListsChallengesAndResponses)
{
    // A count of 2, then each key without a length of its own, followed by its comment as a
    // string. The cut further down counts on these sizes: 4 for the count, 75 for the first key, 9
    // for "first" with its length, and 40 more end 29 bytes into the second key's 64-byte modulus.
    std::vector<uint8_t> body = {0, 0, 0, 2};
    for (auto [fill, comment] : {std::pair<uint8_t, std::string>{0x11, "first"}, {0x22, "second"}}) {
        std::vector<uint8_t> k = rsa1_blob(fill);
        body.insert(body.end(), k.begin(), k.end());
        blob_put_string(body, comment);
    }
    AgentMessage answer = agent_message(SSH1_AGENT_RSA_IDENTITIES_ANSWER, body);
    auto keys = agent_parse_rsa1_identities(answer);
    ASSERT_TRUE(keys);
    ASSERT_EQ(keys->size(), 2u);
    EXPECT_EQ((*keys)[0].blob, rsa1_blob(0x11));
    EXPECT_EQ((*keys)[1].blob, rsa1_blob(0x22));
    EXPECT_EQ((*keys)[1].comment, "second");

    // Cut inside the second key's modulus; a count beyond the reply; an
    // even modulus; the SSH-2 list.
    AgentMessage cut = agent_message(SSH1_AGENT_RSA_IDENTITIES_ANSWER,
                                     std::vector<uint8_t>(body.begin(), body.begin() + 4 + 75 + 9 + 40));
    AgentMessage huge = agent_message(SSH1_AGENT_RSA_IDENTITIES_ANSWER, std::vector<uint8_t>{0x7f, 0xff, 0xff, 0xff});
    std::vector<uint8_t> even = {0, 0, 0, 1};
    std::vector<uint8_t> k = rsa1_blob(0x11);
    // Ending in 2 clears the lowest bit. A product of two odd primes is odd, so such a modulus
    // can't belong to a usable key.
    k.back() = 2;
    even.insert(even.end(), k.begin(), k.end());
    blob_put_string(even, "even");
    for (const AgentMessage& m : {cut, huge, agent_message(SSH1_AGENT_RSA_IDENTITIES_ANSWER, even),
                                  agent_identities_answer({}), agent_failure_message()})
        EXPECT_FALSE(agent_parse_rsa1_identities(m));

    // An SSH-1 number: a 16-bit bit count, here 9, then as many bytes as that needs, here two. The
    // value 0x155 does take nine bits.
    const uint8_t challenge[] = {0, 9, 1, 0x55};
    uint8_t session[16];
    for (int i = 0; i < 16; ++i)
        session[i] = uint8_t(0xa0 + i);
    AgentMessage req = agent_rsa1_challenge_request(rsa1_blob(0x11), challenge, session);
    // The expected body is built by hand: key, challenge and session id end to end with no lengths
    // between them, then the response type 1 as a 32-bit number.
    std::vector<uint8_t> want = rsa1_blob(0x11);
    want.insert(want.end(), challenge, challenge + 4);
    want.insert(want.end(), session, session + 16);
    want.insert(want.end(), {0, 0, 0, 1});
    EXPECT_EQ(bytes(req), bytes(agent_message(SSH1_AGENTC_RSA_CHALLENGE, want)));

    std::vector<uint8_t> sixteen(session, session + 16);
    auto response = agent_parse_rsa1_response(agent_message(SSH1_AGENT_RSA_RESPONSE, sixteen));
    ASSERT_TRUE(response);
    EXPECT_EQ(std::vector<uint8_t>(response->begin(), response->end()), sixteen);
    // The response is exactly 16 bytes, the size of an MD5 digest, so 15 must be refused.
    sixteen.pop_back();
    EXPECT_FALSE(agent_parse_rsa1_response(agent_message(SSH1_AGENT_RSA_RESPONSE, sixteen)));
    EXPECT_FALSE(agent_parse_rsa1_response(agent_failure_message()));
}

TEST(AgentKeyStore, ListsItsKeysAndSignsWithTheAlgorithmTheFlagsAskFor)
{
    AgentKeyStore store;
    // An ASSERT inside agent_hold leaves only that helper, so a key that failed to load would also
    // show up as a wrong count below.
    agent_hold(store, keyfile_fixtures::kRsaOpenssh);
    agent_hold(store, keyfile_fixtures::kDsaPem);
    agent_hold(store, keyfile_fixtures::kRsaOpenssh);  // held once
    auto ids = agent_parse_identities(store.answer(agent_identities_request()));
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids->size(), 2u);
    EXPECT_EQ((*ids)[0].key_type(), "ssh-rsa");
    EXPECT_EQ((*ids)[1].key_type(), "ssh-dss");

    std::vector<uint8_t> data = {'h', 'e', 'l', 'l', 'o'};
    // alg is the algorithm the signature must be made with. With both SHA-2 flags set SHA-512
    // wins, and a DSA key signs in its one way whatever the flags say.
    struct Case {
        size_t key;
        uint32_t flags;
        const HostKeyAlg* alg;
    } cases[] = {
        {0, 0, &hostkey_rsa},
        {0, SSH_AGENT_RSA_SHA2_256, &hostkey_rsa_sha256},
        {0, SSH_AGENT_RSA_SHA2_512, &hostkey_rsa_sha512},
        {0, SSH_AGENT_RSA_SHA2_256 | SSH_AGENT_RSA_SHA2_512, &hostkey_rsa_sha512},
        {1, SSH_AGENT_RSA_SHA2_512, &hostkey_dss},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alg->name);
        const std::vector<uint8_t>& blob = (*ids)[c.key].blob;
        auto sig = agent_parse_sign_response(store.answer(agent_sign_request(blob, data, c.flags)));
        ASSERT_TRUE(sig);
        // The verifier is built for the algorithm under test from the same public blob, since the
        // RSA variants share one key format and differ in the hash. A signature made with another
        // hash would fail to verify.
        auto key = c.alg->from_public_blob(*c.alg, blob);
        ASSERT_TRUE(key);
        EXPECT_TRUE(key->verify(*sig, data));
        WireReader r(sig->data(), sig->size());
        // A signature blob starts with its algorithm's name, which must be the one asked for and
        // not the key's own "ssh-rsa".
        EXPECT_EQ(r.get_string(), c.alg->name);
    }

    // Unknown keys, unknown types and malformed requests get the failure.
    AgentMessage good = agent_sign_request((*ids)[0].blob, data, 0);
    AgentMessage short_length = good;
    // The prefix now claims one byte less than the message holds.
    short_length[3] -= 1;
    AgentMessage trailing = good;
    trailing.push_back(0);
    // The extra byte is counted in the prefix, so the frame is right and only the request inside
    // is too long. The store must notice bytes left over after the flags.
    trailing[3] += 1;
    for (const AgentMessage& m : {agent_sign_request(std::vector<uint8_t>{1, 2}, data, 0), agent_message(99),
                                  short_length, trailing, AgentMessage{0, 0, 0}})
        EXPECT_EQ(store.answer(m), agent_failure_message());

    // Keys are removed by position. The RSA key was added first, so the DSA key is left.
    store.remove(0);
    ids = agent_parse_identities(store.answer(agent_identities_request()));
    ASSERT_EQ(ids->size(), 1u);
    EXPECT_EQ((*ids)[0].key_type(), "ssh-dss");
}

TEST(AgentKeyStore, KeysThisBuildCannotSignWithAreRefusedByName)
{
    AgentKeyStore store;
    KeyFileKey parts;
    parts.type = "ssh-unknown@example.org";
    // add() returns an error text on refusal and nothing on success, so a true result here means
    // the key was turned down.
    auto error = store.add(parts);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find(parts.type), std::string::npos);
    // Key components that do not make the key they claim to be are refused too.
    KeyFileResult r = keyfile_load(keyfile_fixtures::kRsaOpenssh, "");
    ASSERT_EQ(r.status, KeyLoadStatus::ok);
    // The type and the public half stay valid, so the refusal has to come from the missing private
    // half.
    r.key.private_part.clear();
    EXPECT_TRUE(store.add(r.key));
    // Neither refused key may leave a partial entry behind.
    EXPECT_TRUE(store.identities().empty());
}

TEST(AgentKeyStore, Rsa1KeysAreListedAndAnswerChallenges)
{
    auto key = std::make_unique<RsaKey>();
    std::string error;
    ASSERT_EQ(ssh1_keyfile_load(keyfile_fixtures::kSsh1, "", key.get(), &error), 1) << error;
    RsaKey pub;
    std::vector<uint8_t> blob = rsa_ssh1_key_blob(*key);
    // pub is read back from the public blob alone, so the challenge is encrypted with no more than
    // a server would have. The blob is taken before the key moves into the store, after which key
    // is null.
    ASSERT_GT(rsa_read_ssh1_public(blob.data(), blob.size(), &pub, nullptr, 0), 0);
    AgentKeyStore store;
    ASSERT_FALSE(store.add_rsa1(std::move(key)));
    auto keys = agent_parse_rsa1_identities(store.answer(agent_rsa1_identities_request()));
    ASSERT_TRUE(keys);
    ASSERT_EQ(keys->size(), 1u);
    EXPECT_EQ((*keys)[0].blob, blob);
    // SSH-2 requests do not see it.
    auto ssh2 = agent_parse_identities(store.answer(agent_identities_request()));
    ASSERT_TRUE(ssh2);
    EXPECT_TRUE(ssh2->empty());

    // The challenge as a server makes it: 32 bytes under PKCS #1 padding.
    std::vector<uint8_t> block(pub.bytes);
    for (int i = 0; i < 32; ++i)
        block[i] = uint8_t(3 * i + 1);
    ASSERT_TRUE(rsa_ssh1_encrypt(block.data(), 32, pub));
    BigInt challenge = bigint_from_bytes(block.data(), block.size());
    std::vector<uint8_t> wire(bigint_ssh1_length(challenge));
    bigint_ssh1_write(wire.data(), challenge);
    uint8_t session[16];
    for (int i = 0; i < 16; ++i)
        session[i] = uint8_t(0x40 + i);
    uint8_t want[16];
    {
        // The plain bytes are made again because block now holds the ciphertext. The expected
        // answer is the MD5 of the 32 challenge bytes followed by the 16 session id bytes, which
        // ties it to one session.
        uint8_t plain[32];
        for (int i = 0; i < 32; ++i)
            plain[i] = uint8_t(3 * i + 1);
        Md5State md5;
        md5_init(md5);
        md5_update(md5, plain, 32);
        md5_update(md5, session, 16);
        md5_final(md5, want);
    }
    auto response = agent_parse_rsa1_response(store.answer(agent_rsa1_challenge_request(blob, wire, session)));
    ASSERT_TRUE(response);
    EXPECT_EQ(std::vector<uint8_t>(response->begin(), response->end()), std::vector<uint8_t>(want, want + 16));

    // Another key, another response type, a cut request: the failure reply.
    std::vector<uint8_t> other = blob;
    // Flipping bit 1 of the modulus's last byte keeps it odd, so the blob is still well formed but
    // names a key the store does not hold.
    other[other.size() - 1] ^= 2;
    AgentMessage type2 = agent_rsa1_challenge_request(blob, wire, session);
    // The response type is the request's last field, so its low byte is the final byte of the
    // message.
    type2.back() = 2;
    AgentMessage cut = agent_rsa1_challenge_request(blob, wire, session);
    // Five bytes are the 4-byte response type and the last byte of the session id. The prefix is
    // lowered by the same amount so that the frame stays whole; only its low byte is changed,
    // which must therefore be at least 5.
    cut.resize(cut.size() - 5);
    cut[3] -= 5;
    for (const AgentMessage& m : {agent_rsa1_challenge_request(other, wire, session), type2, cut})
        EXPECT_EQ(bytes(store.answer(m)), bytes(agent_failure_message()));

    store.remove(0);  // counts SSH-2 keys first: there are none
    EXPECT_TRUE(store.rsa1_identities().empty());
}

TEST(AgentKeyStore, KeyFilesAskForTheirPassphraseUntilItIsRight)
{
    std::string path = ::testing::TempDir() + "vireo_agent_keyfile_test.vrx";
    // wrong_passphrase covers both no passphrase yet and a wrong one, so a caller can ask again on
    // that status alone. failed is for contents that no passphrase would help.
    struct Case {
        const char* what;
        std::string_view contents;
        const char* passphrase;
        KeyLoadStatus status;
    } cases[] = {
        {"encrypted, no passphrase yet", keyfile_fixtures::kOwn2Encrypted, "", KeyLoadStatus::wrong_passphrase},
        {"encrypted, wrong passphrase", keyfile_fixtures::kOwn2Encrypted, "nope", KeyLoadStatus::wrong_passphrase},
        {"encrypted, right passphrase", keyfile_fixtures::kOwn2Encrypted, "correct horse", KeyLoadStatus::ok},
        {"plain openssh-key-v1", keyfile_fixtures::kRsaOpenssh, "", KeyLoadStatus::ok},
        {"not a key", "hello\n", "", KeyLoadStatus::failed},
        {"SSH-1, encrypted, no passphrase yet", keyfile_fixtures::kSsh1Encrypted, "", KeyLoadStatus::wrong_passphrase},
        {"SSH-1, encrypted, wrong passphrase", keyfile_fixtures::kSsh1Encrypted, "nope",
         KeyLoadStatus::wrong_passphrase},
        {"SSH-1, encrypted, right passphrase", keyfile_fixtures::kSsh1Encrypted, "pw", KeyLoadStatus::ok},
        {"SSH-1, plain", keyfile_fixtures::kSsh1, "", KeyLoadStatus::ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // Binary mode writes the fixture byte for byte; text mode on Windows would change its
            // line ends. Each case overwrites the same file.
            FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_TRUE(f);
            std::fwrite(c.contents.data(), 1, c.contents.size(), f);
            std::fclose(f);
        }
        // A new object for each case, because a loaded SSH-1 key is moved into the store below.
        auto rsa1 = std::make_unique<RsaKey>();
        KeyFileResult r = agent_read_key_file(path, c.passphrase, rsa1.get());
        EXPECT_EQ(r.status, c.status) << r.error;
        if (c.status == KeyLoadStatus::ok) {
            AgentKeyStore store;
            // The type tells which output was filled: "rsa1" means the RsaKey passed in, anything
            // else means r.key.
            const bool ssh1 = r.key.type == "rsa1";
            EXPECT_FALSE(ssh1 ? store.add_rsa1(std::move(rsa1)) : store.add(r.key));
            EXPECT_EQ((ssh1 ? store.rsa1_identities() : store.identities()).size(), 1u);
            // A caller that takes no SSH-1 keys gets the file refused.
            if (ssh1)
                EXPECT_EQ(agent_read_key_file(path, c.passphrase).status, KeyLoadStatus::failed);
        } else {
            EXPECT_FALSE(r.error.empty());
        }
    }
    std::remove(path.c_str());
}

namespace {

// A forwarder over a fake agent, recording what goes back on the channel.
struct ForwarderRig {
    // The order of the members matters: the fake agent points at shared, and the forwarder uses
    // client and calls back into written and closes. Members are destroyed in reverse, so the
    // forwarder goes first.
    FakeAgent::Shared shared;
    AgentClient client{std::make_unique<FakeAgent>(&shared)};
    std::vector<std::string> written;
    int closes = 0;
    std::unique_ptr<AgentForwarder> fwd = std::make_unique<AgentForwarder>(
        &client, [this](const AgentMessage& m) { written.push_back(bytes(m)); }, [this] { ++closes; });
    ForwarderRig() { agent_hold(shared.store, keyfile_fixtures::kRsaOpenssh); }
    void feed(const std::string& s) { fwd->feed(s); }
};

}  // namespace

TEST(AgentForwarder, AnswersEachRequestInOrderWhateverThePiecesAndTheAgentsTiming)
{
    std::string list = bytes(agent_identities_request());
    // No key has the blob {1}, so this request gets the failure reply. It differs from the list's
    // answer, which makes a swapped order visible.
    std::string unknown_sign = bytes(agent_sign_request(std::vector<uint8_t>{1}, std::vector<uint8_t>{2}, 0));
    std::string failure = bytes(agent_failure_message());
    for (bool deferred : {false, true}) {
        SCOPED_TRACE(deferred ? "replies later" : "replies at once");
        ForwarderRig rig;
        rig.shared.deferred = deferred;
        // Asked of the store directly and not through the fake, so it does not count among the
        // three requests checked below.
        std::string answer = bytes(rig.shared.store.answer(agent_identities_request()));
        // Two pipelined in one piece, then one split 2, 3, rest.
        rig.feed(list + unknown_sign);
        rig.feed(list.substr(0, 2));
        rig.feed(list.substr(2, 3));
        // The list request is four length bytes and a type byte, so the piece before has completed
        // it and this one is empty. An empty feed must not produce another request.
        rig.feed(list.substr(5));
        if (deferred) {
            // One request at a time is with the agent.
            for (int i = 0; i < 3; ++i) {
                // Answering one request makes the forwarder send the next from inside the reply
                // callback. The fake moves its held list aside before answering, so that next
                // request waits for the following turn and each turn finds exactly one.
                EXPECT_EQ(rig.shared.pending.size(), 1u);
                rig.shared.answer_pending();
            }
        }
        EXPECT_EQ(rig.written, (std::vector<std::string>{answer, failure, answer}));
        EXPECT_EQ(rig.shared.requests.size(), 3u);
        EXPECT_EQ(rig.closes, 0);
    }
}

TEST(AgentForwarder, AMissingAgentIsAnsweredWithFailureAndAnOversizeRequestEndsTheChannel)
{
    std::string list = bytes(agent_identities_request());
    std::string failure = bytes(agent_failure_message());
    {
        ForwarderRig rig;
        // The fake now reports itself unavailable and gives no reply at all, so the failure
        // message has to be made on the client's side.
        rig.shared.running = false;
        rig.feed(list);
        EXPECT_EQ(rig.written, std::vector<std::string>{failure});
    }
    {
        // The request before it is still answered; nothing after it is read.
        ForwarderRig rig;
        rig.shared.deferred = true;
        std::vector<uint8_t> over;
        blob_put_u32(over, uint32_t(AGENT_MESSAGE_MAX + 1));
        rig.feed(list + std::string(over.begin(), over.end()) + list);
        // The oversize length has already been seen, but its refusal waits behind the request
        // still with the agent. Closing now would lose that request's answer.
        EXPECT_EQ(rig.closes, 0);
        rig.shared.answer_pending();
        ASSERT_EQ(rig.written.size(), 2u);
        EXPECT_EQ(rig.written[1], failure);
        EXPECT_EQ(rig.closes, 1);
        // The channel has ended, so a good request is ignored and the agent still has seen only
        // one.
        rig.feed(list);
        EXPECT_EQ(rig.shared.requests.size(), 1u);
    }
    {
        // A reply after the channel went is dropped.
        ForwarderRig rig;
        rig.shared.deferred = true;
        rig.feed(list);
        // The fake still holds the reply callback of the forwarder destroyed here; calling it must
        // neither touch the forwarder nor write.
        rig.fwd.reset();
        rig.shared.answer_pending();
        EXPECT_TRUE(rig.written.empty());
    }
}

#ifndef _WIN32
namespace {

// A one-connection agent on a Unix socket that answers with given bytes.
class ScriptedSocketAgent {
public:
    explicit ScriptedSocketAgent(std::string reply) : reply_(std::move(reply))
    {
        // The process id keeps test runs at the same time apart. A socket file left at this path
        // would make bind fail, so it is removed first.
        path_ = ::testing::TempDir() + "vireo_agent_test." + std::to_string(::getpid());
        ::unlink(path_.c_str());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd_, 1), 0);
        // The socket is already listening when the thread starts, so a client may connect before
        // accept is reached and wait in the queue.
        thread_ = std::thread([this] {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            char buf[512];
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n > 0)
                got_.assign(buf, size_t(n));
            if (!reply_.empty())
                (void)!::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            ::close(c);
        });
    }
    ~ScriptedSocketAgent()
    {
        ::shutdown(fd_, SHUT_RDWR);
        // The shutdown is there to wake a thread still waiting in accept when no client came. The
        // descriptor is closed only after the join, so the thread never works on a closed or
        // reused number.
        thread_.join();
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }
    // Set by the thread before it replies or closes, and read by the test after the client has
    // seen one of the two.
    std::string got_;

private:
    std::string reply_, path_;
    int fd_ = -1;
    std::thread thread_;
};

AgentReply ask(AgentTransport& t)
{
    AgentReply out = AgentMessage{0xee};  // must be replaced
    bool called = false;
    // The callback refers to locals of this function, so it must have run by the time query
    // returns.
    t.query(agent_identities_request(), [&](AgentReply r) {
        out = std::move(r);
        called = true;
    });
    EXPECT_TRUE(called);  // the socket transport answers before returning
    return out;
}

}  // namespace

TEST(AgentSocket, RepliesAreReadWhole_LengthsBeyondTheLimitAndMissingAgentsGiveNone)
{
    // The answer for no keys is 9 bytes: a length of 5, the type and a count of 0. One byte less
    // leaves the client waiting for a body that ends early.
    std::string answer = bytes(agent_identities_answer({}));
    std::vector<uint8_t> over;
    blob_put_u32(over, uint32_t(AGENT_MESSAGE_MAX + 1));
    struct Case {
        const char* what;
        std::string reply;
        bool answered;
    } cases[] = {
        {"a whole reply", answer, true},
        {"a length beyond the limit", std::string(over.begin(), over.end()) + "\x0c", false},
        {"a reply cut short", answer.substr(0, answer.size() - 1), false},
        {"a length of zero", std::string(4, '\0'), false},
    };
    const char* saved = std::getenv("SSH_AUTH_SOCK");
    // The value is copied because the pointer from getenv need not stay valid once setenv changes
    // the variable.
    std::string saved_value = saved ? saved : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSocketAgent agent(c.reply);
        ::setenv("SSH_AUTH_SOCK", agent.path().c_str(), 1);
        auto t = agent_platform_transport();
        AgentReply r = ask(*t);
        EXPECT_EQ(agent.got_, bytes(agent_identities_request()));
        EXPECT_EQ(bool(r), c.answered);
        if (c.answered) {
            EXPECT_EQ(bytes(*r), answer);
        }
    }
    // Not running: no socket named, or one nobody listens on.
    for (const char* value : {(const char*)nullptr, "/nonexistent/vireo-agent.sock"}) {
        if (value)
            ::setenv("SSH_AUTH_SOCK", value, 1);
        else
            ::unsetenv("SSH_AUTH_SOCK");
        auto t = agent_platform_transport();
        EXPECT_FALSE(t->available());
        // Even with no agent to reach, query must call back, with an empty reply.
        EXPECT_FALSE(ask(*t));
    }
    // A variable that was not set is removed again, since an empty value would not be the same
    // state for later tests.
    if (saved)
        ::setenv("SSH_AUTH_SOCK", saved_value.c_str(), 1);
    else
        ::unsetenv("SSH_AUTH_SOCK");
}
#endif
