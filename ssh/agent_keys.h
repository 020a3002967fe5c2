// The keys an agent holds and its answers to requests: the portable half
// of the agent program (satchel/), built and tested in both builds.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crypto/keyfile.h"
#include "ssh/agent.h"
#include "ssh/hostkey.h"

class AgentKeyStore {
public:
    // Takes a loaded key; an error text when this build cannot sign with
    // it. A key already held is kept once.
    std::optional<std::string> add(const KeyFileKey& parts);
    void remove(size_t index);
    const std::vector<AgentIdentity>& identities() const { return ids_; }
    // The reply to one whole request: the key list, a signature, or the
    // failure reply for anything else (unknown key, malformed request).
    AgentMessage answer(std::span<const uint8_t> request) const;

private:
    struct Signers {
        std::vector<SshHostKeyPtr> by_alg;  // one per signature algorithm of the key's type
    };
    std::vector<AgentIdentity> ids_;
    std::vector<Signers> signers_;
};

// Reads and decrypts a key file for the agent. The status tells a wrong or
// missing passphrase (ask again) from a file that cannot be used.
KeyFileResult agent_read_key_file(const std::string& path, std::string_view passphrase);
