// Key-exchange methods. The common routine (ssh/kex.cpp) negotiates in
// KEXINIT, hashes the exchange, verifies the host key, sends NEWKEYS and
// derives the keys; what a method does in between (its packets, its
// shared secret and its own fields of the exchange hash) belongs to its
// descriptor. A new method is one more KexMethod subclass in a file of its
// own, listed in a KexFamily.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/session_config.h"
#include "crypto/hash.h"
#include "utils/coroutine.h"
#include "utils/secret.h"

class SshConnection;
struct SshPacket;
using SshPacketPtr = std::unique_ptr<SshPacket>;

struct HostKeyAlg;

// What starts a re-exchange: the server's KEXINIT, or our reason.
struct KexTrigger {
    SshPacketPtr server_kexinit;
    const char* reason = nullptr;
};

// What a method hands back to the common routine.
struct KexResult {
    std::vector<uint8_t> host_key_blob;  // the server's public host key
    std::vector<uint8_t> signature;      // its signature of the exchange hash
    // The method's fields of the exchange hash, encoded, in order: they
    // come after the host key and before K.
    std::vector<uint8_t> hash_fields;
    // K as it enters the exchange hash and the key derivation, encoded by
    // the method (an mpint for Diffie-Hellman, a string for the hybrids).
    SecretBytes shared_secret;
};

// The reply of a one-round exchange: the host key, the server's value
// and the signature, each a string.
struct KexReply {
    std::string_view host_key, value, signature;
};
// Reads a reply of the given type from pkt; otherwise ends the connection
// with wrong_type or unparsable and returns false.
bool kex_read_reply(SshConnection* ssh, const SshPacket& pkt, int type, const char* wrong_type,
                    const char* unparsable, KexReply* reply);
// Keeps the host key and signature, and hashes our value and the
// server's, both as strings.
void kex_result_from_reply(KexResult* out, const KexReply& reply, const uint8_t* ours, size_t ours_len);

// What a method is given.
struct KexInput {
    SshConnection* ssh;
    // Bits of key material the agreed ciphers need, at most the hash's.
    unsigned key_bits;
};

struct KexMethod {
    constexpr KexMethod(const char* n, const HashAlg* h) : name(n), hash(h) {}
    const char* name;     // the wire name
    const HashAlg* hash;  // the exchange hash and key derivation
    // Sends the method's first packet and takes the server's replies up to
    // its host key and signature. 1 with *out filled; 0 when the
    // connection ended.
    virtual CoTask exchange(KexInput in, KexResult* out) const = 0;
};

// The key exchange's state: what was agreed, the session id, the data
// counts and times that call for the next exchange, and its routine with
// what it waits for: the packets of an exchange, what starts the next one,
// and the user's answers to its questions (while one is open, a packet is
// an error with the text given).
struct KexLayer {
    const KexMethod* method = nullptr;
    const HostKeyAlg* hostkey = nullptr;
    uint8_t session_id[64] = {};
    size_t session_id_len = 0;
    uint64_t incoming_data_size = 0, outgoing_data_size = 0, max_data_size = 0;
    bool in_progress = false;
    // Strict key exchange: agreed in the first exchange (sequence numbers
    // restart at every NEWKEYS), and strict_first while that exchange
    // still runs (any message it does not expect ends the connection).
    bool strict = false, strict_first = false;
    int32_t next_rekey = 0, last_rekey = 0;
    int32_t stall_due = 0;  // when the running exchange counts as stalled
    std::string deferred_rekey_reason;
    CoRoutine routine;
    CoInput<SshPacket*> packets{routine.slot};
    CoInput<KexTrigger> trigger{routine.slot};
    CoInput<int> answers{routine.slot};
    const char* unexpected_text = nullptr;
};

// Related methods in preference order, chosen together by one setting.
struct KexFamily {
    size_t count;
    const KexMethod* const* list;
};
extern const KexFamily group_exchange_family, group14_family, group1_family;
extern const KexFamily curve25519_family, ecdh_family;
// The post-quantum hybrids (ssh/kex_pq.cpp): a KEM paired with X25519.
extern const KexFamily ntru_hybrid_family, mlkem_hybrid_family;

// The key exchange routine (ssh/kex.cpp).
CoTask ssh2_kex_routine(SshConnection* ssh);
// A packet of the transport layer's range (or any before the first
// exchange ends): to the running exchange, or a server's KEXINIT starting
// the next.
void ssh2_kex_take_packet(SshConnection* ssh, SshPacket* pkt);
// The first exchange is over: the routine waits for the next.
bool ssh2_kex_resident(const SshConnection* ssh);
// Starts a re-exchange for reason when none runs (and the server can).
void ssh2_request_rekey(SshConnection* ssh, const char* reason);
void ssh2_kex_reconfigure(SshConnection* ssh, const SessionConfig& old_config, const SessionConfig& new_config);
void ssh2_rekey_timer(void* context, int32_t due);
// An exchange the server has not finished in this time (the user's
// answers to its questions not counted) ends the connection: a server
// answers within seconds even for the largest groups, and everything we
// send meanwhile is held back.
constexpr int32_t SSH_KEX_STALL_TIMEOUT_MS = 120000;
void ssh2_kex_stall_timer(void* context, int32_t due);
