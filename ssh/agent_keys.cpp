// The agent program's key list and signing.
#include "ssh/agent_keys.h"

#include "crypto/bignum_blob.h"
#include "utils/wire_reader.h"

namespace {

// Every algorithm a key of this type signs under, preferred first.
std::vector<const HostKeyAlg*> signing_algs(std::string_view type)
{
    if (type == "ssh-rsa")
        return {&hostkey_rsa_sha512, &hostkey_rsa_sha256, &hostkey_rsa};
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
        if (!key)
            return "the key file's parts do not make a " + parts.type + " key";
        s.by_alg.push_back(std::move(key));
    }
    if (s.by_alg.empty())
        return "this build cannot sign with " + (parts.type.empty() ? std::string("this type of") : parts.type) +
               " keys";
    AgentIdentity id{s.by_alg.front()->public_blob(), parts.comment};
    for (const AgentIdentity& held : ids_)
        if (held.blob == id.blob)
            return std::nullopt;
    ids_.push_back(std::move(id));
    signers_.push_back(std::move(s));
    return std::nullopt;
}

void AgentKeyStore::remove(size_t index)
{
    if (index >= ids_.size())
        return;
    ids_.erase(ids_.begin() + long(index));
    signers_.erase(signers_.begin() + long(index));
}

AgentMessage AgentKeyStore::answer(std::span<const uint8_t> request) const
{
    if (request.size() < 5 || agent_length_field(request.data()) != request.size() - 4)
        return agent_failure_message();
    WireReader r(request.data() + 5, request.size() - 5);
    switch (request[4]) {
    case SSH2_AGENTC_REQUEST_IDENTITIES:
        return agent_identities_answer(ids_);
    case SSH2_AGENTC_SIGN_REQUEST: {
        std::string_view blob = r.get_string();
        std::string_view data = r.get_string();
        uint32_t flags = r.remaining() ? r.get_u32() : 0;
        if (!r.finished())
            break;
        for (size_t i = 0; i < ids_.size(); ++i) {
            const AgentIdentity& id = ids_[i];
            if (std::string_view(reinterpret_cast<const char*>(id.blob.data()), id.blob.size()) != blob)
                continue;
            // RSA keys sign with SHA-2 when asked; SHA-512 wins when both
            // are asked for.
            const char* want = id.key_type() != "ssh-rsa"             ? nullptr
                               : (flags & SSH_AGENT_RSA_SHA2_512) != 0 ? "rsa-sha2-512"
                               : (flags & SSH_AGENT_RSA_SHA2_256) != 0 ? "rsa-sha2-256"
                                                                      : "ssh-rsa";
            const auto& by_alg = signers_[i].by_alg;
            std::vector<const HostKeyAlg*> algs = signing_algs(id.key_type());
            const SshHostKey* signer = by_alg.front().get();
            for (size_t a = 0; want && a < by_alg.size() && a < algs.size(); ++a)
                if (algs[a]->name == std::string_view(want))
                    signer = by_alg[a].get();
            std::vector<uint8_t> sig =
                signer->sign(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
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

KeyFileResult agent_read_key_file(const std::string& path, std::string_view passphrase)
{
    KeyFileResult r;
    int type = keyfile_detect_type(path);
    if (type != KEYFILE_OWN_SSH2 && type != KEYFILE_FOREIGN_SSH2) {
        r.error = keyfile_type_text(type);
        return r;
    }
    auto contents = keyfile_read_file(path, &r.error);
    if (!contents)
        return r;
    KeyFileResult pub = keyfile_read_public(*contents);
    if (pub.status == KeyLoadStatus::ok && pub.key.encrypted && passphrase.empty()) {
        // Asked for first, so that the caller can show the comment.
        secure_wipe(*contents);
        pub.status = KeyLoadStatus::wrong_passphrase;
        pub.error = "a passphrase is needed";
        return pub;
    }
    r = keyfile_load(*contents, passphrase);
    secure_wipe(*contents);
    return r;
}
