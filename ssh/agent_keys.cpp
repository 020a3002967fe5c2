// The agent program's key list and signing.
#include "ssh/agent_keys.h"

#include "crypto/bignum_blob.h"
#include "utils/wire_reader.h"

namespace {

// Every algorithm a key of this type signs under, preferred first.
std::vector<const HostKeyAlg*> signing_algs(std::string_view type)
{
    // One RSA key signs under three algorithms. answer() pairs this list with the stored signers
    // by position, so both must keep the same order.
    if (type == "ssh-rsa")
        return {&hostkey_rsa_sha512, &hostkey_rsa_sha256, &hostkey_rsa};
    // Other types have a single algorithm. An unknown type gives an empty list, which add()
    // reports as a key it cannot sign with.
    if (const HostKeyAlg* alg = user_key_alg(type, ""))
        return {alg};
    return {};
}

}  // namespace

std::optional<std::string> AgentKeyStore::add(const KeyFileKey& parts)
{
    Signers s;
    for (const HostKeyAlg* alg : signing_algs(parts.type)) {
        SshHostKeyPtr key = alg->from_key_file(*alg, parts);
        // One failed algorithm rejects the whole key, so a stored key has a signer at every
        // position of its list.
        if (!key)
            return "the key file's parts do not make a " + parts.type + " key";
        s.by_alg.push_back(std::move(key));
    }
    if (s.by_alg.empty())
        return "this build cannot sign with " + (parts.type.empty() ? std::string("this type of") : parts.type) +
               " keys";
    // The public blob identifies the key. Adding a held key again counts as success, but the first
    // copy and its comment stay.
    AgentIdentity id{s.by_alg.front()->public_blob(), parts.comment};
    for (const AgentIdentity& held : ids_)
        if (held.blob == id.blob)
            return std::nullopt;
    // The two lists run in parallel: signers_[i] belongs to ids_[i], so they must grow and shrink
    // together.
    ids_.push_back(std::move(id));
    signers_.push_back(std::move(s));
    return std::nullopt;
}

std::optional<std::string> AgentKeyStore::add_rsa1(std::unique_ptr<RsaKey> key)
{
    if (!key->has_private())
        return "the key has no private half";
    // The comment is copied here, before the key is moved into the store. The blob has the same
    // form as the key in a challenge request, so the two can be compared byte for byte.
    AgentIdentity id{rsa_ssh1_key_blob(*key), key->comment};
    for (const AgentIdentity& held : rsa1_ids_)
        if (held.blob == id.blob)
            return std::nullopt;
    rsa1_ids_.push_back(std::move(id));
    rsa1_keys_.push_back(std::move(key));
    return std::nullopt;
}

void AgentKeyStore::remove(size_t index)
{
    // Indexes run through the SSH-2 keys first and then the SSH-1 keys. With three and two held,
    // index 4 removes the second SSH-1 key, and index 5 removes nothing. The subtraction is
    // reached only when index is at least ids_.size(), so it cannot wrap.
    if (index < ids_.size()) {
        ids_.erase(ids_.begin() + long(index));
        signers_.erase(signers_.begin() + long(index));
    } else if ((index -= ids_.size()) < rsa1_ids_.size()) {
        rsa1_ids_.erase(rsa1_ids_.begin() + long(index));
        rsa1_keys_.erase(rsa1_keys_.begin() + long(index));
    }
}

// The key (bits, exponent, modulus), the challenge, the session id and
// response type 1: MD5 of the challenge's 32 bytes and the session id.
AgentMessage AgentKeyStore::answer_rsa1_challenge(WireReader& r) const
{
    RsaKey pub;
    // Parsed only to learn how many bytes the key takes; the look-up below compares those raw
    // bytes.
    int n = rsa_read_ssh1_public(r.position(), r.remaining(), &pub, nullptr, 0);
    if (n < 0)
        return agent_failure_message();
    std::vector<uint8_t> blob(r.position(), r.position() + n);
    r.skip(size_t(n));
    BigInt challenge;
    int c = bigint_ssh1_read(r.position(), r.remaining(), &challenge);
    if (c < 0)
        return agent_failure_message();
    r.skip(size_t(c));
    std::string_view session_id = r.get_bytes(16);
    uint32_t response_type = r.get_u32();
    // One test after all the reads covers them together, and it comes before the session id is
    // used.
    if (!r.finished() || response_type != 1)
        return agent_failure_message();
    for (size_t i = 0; i < rsa1_ids_.size(); ++i) {
        if (rsa1_ids_[i].blob != blob)
            continue;
        uint8_t response[16];
        if (!rsa_ssh1_challenge_response(challenge, *rsa1_keys_[i], reinterpret_cast<const uint8_t*>(session_id.data()),
                                         response))
            break;
        return agent_message(SSH1_AGENT_RSA_RESPONSE, std::span<const uint8_t>(response, sizeof response));
    }
    return agent_failure_message();
}

AgentMessage AgentKeyStore::answer(std::span<const uint8_t> request) const
{
    // The declared length must match the bytes given, which also makes the type byte at offset 4
    // readable.
    if (request.size() < 5 || agent_length_field(request.data()) != request.size() - 4)
        return agent_failure_message();
    WireReader r(request.data() + 5, request.size() - 5);
    switch (request[4]) {
    case SSH1_AGENTC_REQUEST_RSA_IDENTITIES: {
        std::vector<uint8_t> body;
        blob_put_u32(body, uint32_t(rsa1_ids_.size()));
        for (const AgentIdentity& id : rsa1_ids_) {
            // SSH-1 blobs go in without a length prefix, as agent_parse_rsa1_identities() expects,
            // while the comment has one.
            body.insert(body.end(), id.blob.begin(), id.blob.end());
            blob_put_string(body, id.comment);
        }
        return agent_message(SSH1_AGENT_RSA_IDENTITIES_ANSWER, body);
    }
    case SSH1_AGENTC_RSA_CHALLENGE:
        return answer_rsa1_challenge(r);
    case SSH2_AGENTC_REQUEST_IDENTITIES:
        return agent_identities_answer(ids_);
    case SSH2_AGENTC_SIGN_REQUEST: {
        std::string_view blob = r.get_string();
        std::string_view data = r.get_string();
        // The flags may be left out of the request, which then counts as asking for none.
        uint32_t flags = r.remaining() ? r.get_u32() : 0;
        if (!r.finished())
            break;
        for (size_t i = 0; i < ids_.size(); ++i) {
            const AgentIdentity& id = ids_[i];
            if (std::string_view(reinterpret_cast<const char*>(id.blob.data()), id.blob.size()) != blob)
                continue;
            // RSA keys sign with SHA-2 when asked; SHA-512 wins when both
            // are asked for.
            const char* want = id.key_type() != "ssh-rsa"              ? nullptr
                               : (flags & SSH_AGENT_RSA_SHA2_512) != 0 ? "rsa-sha2-512"
                               : (flags & SSH_AGENT_RSA_SHA2_256) != 0 ? "rsa-sha2-256"
                                                                       : "ssh-rsa";
            const auto& by_alg = signers_[i].by_alg;
            // Rebuilt in the order add() used, so position a names the algorithm of by_alg[a]. For
            // an RSA key, flags 6 pick position 0 (SHA-512), flags 2 pick position 1 (SHA-256) and
            // flags 0 pick position 2.
            std::vector<const HostKeyAlg*> algs = signing_algs(id.key_type());
            // Other key types have no wanted name and keep this first signer.
            const SshHostKey* signer = by_alg.front().get();
            for (size_t a = 0; want && a < by_alg.size() && a < algs.size(); ++a)
                if (algs[a]->name == std::string_view(want))
                    signer = by_alg[a].get();
            std::vector<uint8_t> sig = signer->sign(
                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
            // Leaves only the loop over the keys; the break after it leaves the switch, and the
            // failure reply follows.
            if (sig.empty())
                break;
            std::vector<uint8_t> body;
            blob_put_string(body, sig.data(), sig.size());
            return agent_message(SSH2_AGENT_SIGN_RESPONSE, body);
        }
        break;
    }
    default:
        break;
    }
    return agent_failure_message();
}

KeyFileResult agent_read_key_file(const std::string& path, std::string_view passphrase, RsaKey* rsa1)
{
    KeyFileResult r;
    int type = keyfile_detect_type(path);
    // Without a place to put an SSH-1 key, such a file falls through to the type check below and
    // is refused with its type's text.
    if (type == KEYFILE_SSH1 && rsa1) {
        auto contents = keyfile_read_file(path, &r.error);
        if (!contents)
            return r;
        int loaded = ssh1_keyfile_load(*contents, passphrase, rsa1, &r.error);
        // The file's bytes can hold private key material, so they are wiped as soon as the loader
        // is done, whether or not it succeeded.
        secure_wipe(*contents);
        r.key.type = "rsa1";
        r.key.comment = rsa1->comment;
        // The loader's result is positive for success, negative for a passphrase that does not fit
        // and zero for any other failure.
        r.status = loaded > 0   ? KeyLoadStatus::ok
                   : loaded < 0 ? KeyLoadStatus::wrong_passphrase
                                : KeyLoadStatus::failed;
        if (loaded < 0)
            r.error = passphrase.empty() ? "a passphrase is needed" : "wrong passphrase";
        return r;
    }
    if (type != KEYFILE_OWN_SSH2 && type != KEYFILE_FOREIGN_SSH2) {
        r.error = keyfile_type_text(type);
        return r;
    }
    auto contents = keyfile_read_file(path, &r.error);
    if (!contents)
        return r;
    // The public part is read first because it shows whether the key is encrypted and gives its
    // comment without a passphrase.
    KeyFileResult pub = keyfile_read_public(*contents);
    if (pub.status == KeyLoadStatus::ok && pub.key.encrypted && passphrase.empty()) {
        // Asked for first, so that the caller can show the comment.
        secure_wipe(*contents);
        // A passphrase not yet given has the same status as a wrong one; only the error text tells
        // them apart.
        pub.status = KeyLoadStatus::wrong_passphrase;
        pub.error = "a passphrase is needed";
        return pub;
    }
    r = keyfile_load(*contents, passphrase);
    secure_wipe(*contents);
    return r;
}
