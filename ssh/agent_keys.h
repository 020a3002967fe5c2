// The keys an agent holds and its answers to requests: the portable half
// of the agent program (satchel/), built and tested in both builds.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crypto/keyfile.h"
#include "crypto/rsa.h"
#include "ssh/agent.h"
#include "ssh/hostkey.h"
#include "utils/wire_reader.h"

class AgentKeyStore {
public:
    // Takes a loaded key; an error text when this build cannot sign with
    // it. A key already held is kept once.
    std::optional<std::string> add(const KeyFileKey& parts);
    // An SSH-1 RSA key with its private half, for the SSH-1 requests.
    std::optional<std::string> add_rsa1(std::unique_ptr<RsaKey> key);
    // Counts the SSH-2 keys first, then the SSH-1 ones.
    void remove(size_t index);
    const std::vector<AgentIdentity>& identities() const { return ids_; }
    const std::vector<AgentIdentity>& rsa1_identities() const { return rsa1_ids_; }
    // The reply to one whole request: a key list, a signature, the answer
    // to an SSH-1 challenge, or the failure reply for anything else
    // (unknown key, malformed request).
    AgentMessage answer(std::span<const uint8_t> request) const;

private:
    AgentMessage answer_rsa1_challenge(WireReader& r) const;
    std::vector<AgentIdentity> rsa1_ids_;  // blob: bits, exponent, modulus
    std::vector<std::unique_ptr<RsaKey>> rsa1_keys_;
    struct Signers {
        std::vector<SshHostKeyPtr> by_alg;  // one per signature algorithm of the key's type
    };
    std::vector<AgentIdentity> ids_;
    std::vector<Signers> signers_;
};

// Reads and decrypts a key file for the agent. The status tells a wrong or
// missing passphrase (ask again) from a file that cannot be used. An
// SSH-1 key file is read into *rsa1 when given (the result's key then has
// the type "rsa1" and the comment only), else refused.
KeyFileResult agent_read_key_file(const std::string& path, std::string_view passphrase, RsaKey* rsa1 = nullptr);
