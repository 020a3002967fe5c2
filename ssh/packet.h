// SSH-2 packets: the packet record (incoming ones read through a
// WireReader over the body, outgoing ones written field by field) and the
// binary packet layer in both directions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "crypto/bignum.h"
#include "crypto/cipher.h"
#include "crypto/compressor.h"
#include "crypto/mac.h"
#include "utils/secret.h"
#include "utils/wire_reader.h"

class SessionLog;

// Limits on what a server may send. A compressed packet may not inflate
// past the largest packet either: a few kilobytes of a hostile stream
// must not become gigabytes here.
constexpr uint32_t SSH2_MAX_PACKET_LENGTH = 35000;
constexpr size_t SSH2_MAX_INFLATED_PAYLOAD = SSH2_MAX_PACKET_LENGTH;

// How bytes of a packet appear in the packet log.
enum : int { LOG_BLANK_NONE = 0, LOG_BLANK_SECRET = 1, LOG_BLANK_OMIT = 2 };
struct LogBlank {
    size_t offset;  // from body
    size_t length;
    int kind;
};

struct SshPacket {
    SshPacket() = default;
    SshPacket(const SshPacket&) = delete;
    SshPacket& operator=(const SshPacket&) = delete;
    ~SshPacket();

    std::vector<uint8_t> data;
    size_t length = 0;  // bytes in use (incoming: the offset where padding starts)
    int type = 0;
    size_t body = 0;  // first byte after the type
    uint32_t sequence = 0;
    size_t encrypted_length = 0;
    size_t force_padding = 0;
    // Under compression, sent in stored blocks: its length then says
    // nothing of how well its contents compress.
    bool stored = false;
    int log_mode = LOG_BLANK_NONE;
    std::vector<LogBlank> blanks;

    // The body (after the type byte) for reading. Handlers read all their
    // fields and check once with ssh2_message_read.
    WireReader reader() const { return WireReader(body_ptr(), body_length()); }

    // Writers for outgoing packets.
    void put_byte(uint8_t b);
    void put_bool(bool b) { put_byte(b ? 1 : 0); }
    void put_uint32(uint32_t v);
    void put_data(const void* p, size_t n);
    void put_string(const void* p, size_t n);
    void put_string(std::string_view s) { put_string(s.data(), s.size()); }
    void put_mpint(const BigInt& v);
    // A password or answer: the buffer is wiped when it grows or is freed.
    void put_secret_string(const SecretBytes& s);
    void put_secret_string(const void* p, size_t n);
    // A string of n bytes the caller fills at the pointer returned (valid
    // until the next writer call), saving a copy through a buffer.
    uint8_t* put_string_space(size_t n);
    // Incremental string: start reserves the length; each add extends it.
    void put_string_start();
    void put_string_add(std::string_view s);

    const uint8_t* body_ptr() const { return data.data() + body; }
    size_t body_length() const { return length > body ? length - body : 0; }
    // Makes data at least n bytes long; a block that held a secret is
    // wiped when it is given up.
    void ensure_size(size_t n);

private:
    void grow(size_t extra);
    // n more bytes in use, logged under log_mode; returns where they start.
    uint8_t* append(size_t n);
    size_t string_start_ = 0;
    bool holds_secret_ = false;
};
using SshPacketPtr = std::unique_ptr<SshPacket>;

// A new outgoing SSH-2 packet: length and padding fields reserved, type
// at offset 5.
SshPacketPtr ssh2_new_packet(int type);

// Packet log hook: by default the packets go to the session log given
// (none logs nothing). direction 0 incoming, 1 outgoing.
using SshPacketLogHook = void (*)(SessionLog* log, int direction, int type, const char* name, const uint8_t* body,
                                  size_t len, const std::vector<LogBlank>& blanks);
extern SshPacketLogHook ssh_packet_log_hook;
// Raw bytes in or out (raw-data packet logging).
using SshRawLogHook = void (*)(SessionLog* log, int direction, const uint8_t* data, size_t len);
extern SshRawLogHook ssh_raw_log_hook;

// SSH-2 binary packet reader: bytes in, whole packets out.
class Ssh2PacketReader {
public:
    // Consumes bytes from data; returns the bytes used. A finished packet
    // is left in *out (none when more bytes are needed). On a fatal error
    // returns the bytes used and sets *error.
    size_t feed(const uint8_t* data, size_t len, SshPacketPtr* out, const char** error);
    void reset();
    // Gives back a packet feed returned, once handled: its storage takes
    // the next packet, so a stream of packets costs no allocations.
    void recycle(SshPacketPtr pkt);

    const CipherAlg* cipher = nullptr;
    CipherContext* cipher_ctx = nullptr;
    const MacAlg* mac = nullptr;
    MacContext* mac_ctx = nullptr;
    // Payloads are inflated once the MAC has been checked.
    const CompressorAlg* compressor = nullptr;
    CompressorContext* compressor_ctx = nullptr;
    uint32_t sequence = 0;

private:
    bool inflate(SshPacket& pkt, const char** error);
    SecretBytes inflated_;
    SshPacketPtr pkt_;
    SshPacketPtr spare_;
    size_t have_ = 0;
    size_t need_ = 0;
    size_t block_ = 8;
    bool got_first_ = false;
    size_t mac_len_ = 0;
};

// Encodes an outgoing packet in place (padding, MAC, encryption) and
// returns the bytes to write (data.data(), result).
struct Ssh2PacketWriter {
    const CipherAlg* cipher = nullptr;
    CipherContext* cipher_ctx = nullptr;
    const MacAlg* mac = nullptr;
    MacContext* mac_ctx = nullptr;
    // The payload is compressed first.
    const CompressorAlg* compressor = nullptr;
    CompressorContext* compressor_ctx = nullptr;
    uint32_t sequence = 0;
    size_t encode(SshPacket& pkt);

private:
    SecretBytes compressed_;
};

// Keys one direction's coder (reader or writer) with fresh cipher and MAC
// contexts from iv, key and mac_key, which the contexts' owners then hold.
// An authenticated cipher takes no MAC (mac is then ignored). On failure
// (a key too short, or refused) nothing changes: the coder keeps its old
// contexts, still alive.
template <class Coder>
bool ssh2_key_coder(Coder& coder, std::unique_ptr<CipherContext>& cipher_owner, std::unique_ptr<MacContext>& mac_owner,
                    const CipherAlg* cipher, const MacAlg* mac, const SecretBytes& iv, const SecretBytes& key,
                    const SecretBytes& mac_key)
{
    if (cipher->aead)
        mac = nullptr;
    const size_t iv_length = cipher->aead ? cipher->aead->iv_length : cipher->block_size;
    std::unique_ptr<CipherContext> c = cipher->new_context();
    std::unique_ptr<MacContext> m = mac ? mac->new_context() : nullptr;
    if (key.size() < cipher->key_length || iv.size() < iv_length ||
        cipher->set_key(c.get(), key.data(), cipher->key_length) || cipher->set_iv(c.get(), iv.data(), iv_length))
        return false;
    if (mac && (mac_key.size() < mac->key_length || mac->set_key(m.get(), mac_key.data(), mac->key_length)))
        return false;
    coder.cipher = cipher;
    coder.cipher_ctx = c.get();
    coder.mac = mac;
    coder.mac_ctx = m.get();
    // The old contexts go only once nothing points at them.
    cipher_owner = std::move(c);
    mac_owner = std::move(m);
    return true;
}
