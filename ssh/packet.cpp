// SSH-2 packets: field writers, and the binary packet
// layer in both directions (padding, MAC, encryption, sequence numbers).
#include <cstring>

#include "crypto/byteorder.h"
#include "crypto/random.h"
#include "logging/session_log.h"
#include "ssh/names.h"
#include "ssh/packet.h"

namespace {
// The session log decides by its own settings whether anything is written.
void default_packet_log(SessionLog* log, int direction, int type, const char* name, const uint8_t* body, size_t len,
                        const std::vector<LogBlank>& blanks)
{
    if (!log)
        return;
    // Offsets stay relative to body, which is also where the logged bytes start. Secret ranges
    // become LOG_BLANK, and every other kind becomes LOG_OMIT.
    std::vector<LogBlankRange> ranges;
    for (const LogBlank& b : blanks)
        ranges.push_back({int32_t(b.offset), int32_t(b.length), b.kind == LOG_BLANK_SECRET ? LOG_BLANK : LOG_OMIT});
    session_log_packet(log, direction ? LogDirection::outgoing : LogDirection::incoming, type, name, body, len, ranges);
}
// Raw bytes have no message type, name or blanked ranges, so 0, nullptr and an empty range list
// stand in for them.
void default_raw_log(SessionLog* log, int direction, const uint8_t* data, size_t len)
{
    if (log)
        session_log_packet(log, direction ? LogDirection::outgoing : LogDirection::incoming, 0, nullptr, data, len,
                           nullptr, 0);
}

}  // namespace

// Both hooks are plain global pointers that can be replaced at run time; the defaults forward to
// the session log.
SshPacketLogHook ssh_packet_log_hook = default_packet_log;
SshRawLogHook ssh_raw_log_hook = default_raw_log;

SshPacket::~SshPacket()
{
    if (holds_secret_)
        secure_wipe(data.data(), data.size());
}

// Only ever enlarges data, and keeps its contents. It may move the buffer, so pointers taken from
// data before the call must be fetched again.
void SshPacket::ensure_size(size_t n)
{
    if (data.size() >= n)
        return;
    // Resizing within the capacity does not move the bytes. A vector that reallocates would free
    // its old block unwiped, so a packet with a secret takes the longer way: copy, wipe the old
    // block, then swap.
    if (!holds_secret_ || n <= data.capacity()) {
        data.resize(n);
        return;
    }
    std::vector<uint8_t> bigger(n);
    std::memcpy(bigger.data(), data.data(), data.size());
    secure_wipe(data.data(), data.size());
    data.swap(bigger);
}

// Adds 256 spare bytes so that a run of small fields does not resize each time. A new packet has
// 256 bytes with 6 in use; appending 300 needs 306 and so asks for 562.
void SshPacket::grow(size_t extra)
{
    if (data.size() < length + extra)
        ensure_size(length + extra + 256);
}

// A secret is blanked in the packet log whatever the settings say.
void SshPacket::put_secret_string(const void* p, size_t n)
{
    // Set before anything is written, so that growth caused by this very string already wipes the
    // block it leaves.
    holds_secret_ = true;
    int mode = log_mode;
    // A mode the caller has already chosen, such as omit, is kept. The string's length field is
    // written under the same mode, so the log does not show the secret's length there either.
    if (log_mode == LOG_BLANK_NONE)
        log_mode = LOG_BLANK_SECRET;
    put_string(p, n);
    log_mode = mode;
}

void SshPacket::put_secret_string(const SecretBytes& s) { put_secret_string(s.data(), s.size()); }

// The blank is recorded before length moves on, so its offset is that of the new bytes counted
// from body. The pointer returned holds only until the next growth.
uint8_t* SshPacket::append(size_t n)
{
    grow(n);
    if (log_mode != LOG_BLANK_NONE && n)
        blanks.push_back({length - body, n, log_mode});
    uint8_t* at = data.data() + length;
    length += n;
    return at;
}

void SshPacket::put_data(const void* p, size_t n)
{
    uint8_t* at = append(n);
    // p may be null for an empty field, and memcpy must not be given a null pointer even for zero
    // bytes.
    if (n)
        std::memcpy(at, p, n);
}

uint8_t* SshPacket::put_string_space(size_t n)
{
    uint8_t* at = append(4 + n);
    store_be32(at, uint32_t(n));
    return at + 4;
}

void SshPacket::put_byte(uint8_t b) { put_data(&b, 1); }

void SshPacket::put_uint32(uint32_t v)
{
    uint8_t b[4];
    store_be32(b, v);
    put_data(b, 4);
}

void SshPacket::put_string(const void* p, size_t n)
{
    put_uint32(uint32_t(n));
    put_data(p, n);
}

void SshPacket::put_mpint(const BigInt& v)
{
    std::vector<uint8_t> out;
    bigint_mpint_append(out, v);
    put_data(out.data(), out.size());
}

// Remembers where the length field lies and writes 0 as a placeholder. There is one such position
// per packet, so these strings cannot be nested.
void SshPacket::put_string_start()
{
    string_start_ = length;
    put_uint32(0);
}

void SshPacket::put_string_add(std::string_view s)
{
    put_data(s.data(), s.size());
    // Rewrites the length after each add, so the string is well formed at every step. Started at
    // offset 6, adding "abc" brings length to 13 and stores 13 - 6 - 4 = 3. The address is taken
    // after put_data, which may have moved the buffer.
    store_be32(data.data() + string_start_, uint32_t(length - string_start_ - 4));
}

// Bytes 0 to 3 are for the packet length and byte 4 for the padding length, both filled in by
// encode. The type sits at 5 and the fields follow from 6.
SshPacketPtr ssh2_new_packet(int type)
{
    auto pkt = std::make_unique<SshPacket>();
    pkt->data.resize(256);
    pkt->length = 5;
    pkt->type = type;
    pkt->data[5] = uint8_t(type);
    pkt->length = 6;
    pkt->body = 6;
    return pkt;
}

// Drops a half-read packet only. The keys and the sequence number stay, as the latter must keep
// counting across packets.
void Ssh2PacketReader::reset()
{
    pkt_.reset();
    have_ = need_ = 0;
    got_first_ = false;
}

// Keeps at most one spare; a further packet is simply freed on return. The data vector keeps its
// size and contents, so every field describing the old packet has to be cleared here.
void Ssh2PacketReader::recycle(SshPacketPtr pkt)
{
    if (spare_ || !pkt)
        return;
    pkt->length = pkt->body = pkt->encrypted_length = pkt->force_padding = 0;
    pkt->stored = false;
    pkt->type = 0;
    pkt->sequence = 0;
    pkt->log_mode = LOG_BLANK_NONE;
    pkt->blanks.clear();
    spare_ = std::move(pkt);
}

namespace {
const char garbled[] = "Incoming packet was garbled on decryption";

// The padding field and the length agree with each other.
bool padding_fits(uint32_t length, unsigned padding) { return padding >= 4 && length >= padding + 2; }
}  // namespace

size_t Ssh2PacketReader::feed(const uint8_t* data, size_t len, SshPacketPtr* out, const char** error)
{
    out->reset();
    *error = nullptr;
    size_t used = 0;
    const AeadOps* aead = cipher ? cipher->aead : nullptr;
    // Authenticated ciphers and encrypt-then-MAC send the length in a
    // field of its own, outside the blocks.
    const bool own_length = aead || (mac && mac->etm);
    // Block and MAC sizes are fixed when a packet starts, so the cipher and MAC may be changed
    // only between packets. Since feed returns after each finished packet, new keys can be
    // installed before the bytes that follow are read.
    if (!pkt_) {
        pkt_ = spare_ ? std::move(spare_) : std::make_unique<SshPacket>();
        block_ = cipher ? cipher->block_size : 8;
        // The first read must reach the padding length at byte 4, and the packet format pads to at
        // least 8 bytes even with no cipher or a stream cipher.
        if (block_ < 8)
            block_ = 8;
        mac_len_ = aead ? aead->tag_length : mac ? mac->mac_length : 0;
        pkt_->ensure_size(block_ + 256);
        have_ = 0;
        need_ = own_length ? 4 : block_;
        got_first_ = false;
    }
    auto fail = [&](const char* text) {
        *error = text;
        reset();
        return used;
    };
    for (;;) {
        // The loop runs twice per packet: first for the length field or first block, then for the
        // rest. When data runs out, have_ and need_ carry the position over to the next call.
        size_t take = need_ - have_;
        if (take > len - used)
            take = len - used;
        std::memcpy(pkt_->data.data() + have_, data + used, take);
        have_ += take;
        used += take;
        if (have_ < need_)
            return used;
        uint8_t* p = pkt_->data.data();
        if (!got_first_) {
            uint32_t length;
            if (aead) {
                length = aead->peek_length(cipher_ctx, p, sequence);
            } else if (own_length) {
                length = load_be32(p);
            } else {
                // Only the first block is decrypted, just enough to learn the length. The second
                // pass must therefore start at block_, or this block would be decrypted twice.
                if (cipher && cipher->decrypt(cipher_ctx, p, block_))
                    return fail(garbled);
                length = load_be32(p);
            }
            // Checked before the length sizes anything; the padding of a
            // length sent apart is checked once the packet is in.
            if (length > SSH2_MAX_PACKET_LENGTH ||
                (own_length ? length < 8 || length % block_ != 0
                            : !padding_fits(length, p[4]) || (length + 4) % block_ != 0))
                return fail(garbled);
            got_first_ = true;
            need_ = length + 4 + mac_len_;
            pkt_->ensure_size(need_ + 256);
            continue;
        }
        // Works the length back out of need_, because the value found on the first pass may have
        // been read in an earlier call.
        uint32_t length = uint32_t(need_ - mac_len_ - 4);
        if (aead) {
            if (!aead->open(cipher_ctx, p, length + 4, sequence))
                return fail("Incorrect MAC received on packet");
        } else if (own_length) {
            // The MAC is over what was sent: checked before anything is
            // decrypted.
            if (!mac->verify(mac_ctx, p, length + 4, sequence))
                return fail("Incorrect MAC received on packet");
            if (cipher && cipher->decrypt(cipher_ctx, p + 4, length))
                return fail(garbled);
        } else {
            // A packet that fits in one block has nothing left to decrypt. The MAC here covers the
            // plaintext, so it can be checked only after this step.
            if (cipher && length + 4 > block_ && cipher->decrypt(cipher_ctx, p + block_, length + 4 - block_))
                return fail(garbled);
            if (mac && !mac->verify(mac_ctx, p, length + 4, sequence))
                return fail("Incorrect MAC received on packet");
        }
        unsigned padding = p[4];
        // Without this check the subtraction below could wrap below zero. It also guarantees at
        // least one payload byte, the type.
        if (own_length && !padding_fits(length, padding))
            return fail(garbled);
        SshPacketPtr pkt = std::move(pkt_);
        reset();
        pkt->sequence = sequence++;
        // Length now marks where the padding starts. For a length field of 12 with 4 bytes of
        // padding, the payload is 7 bytes and length becomes 5 + 7 = 12.
        pkt->length = 5 + (length - padding - 1);
        if (compressor_ctx && !inflate(*pkt, error))
            return used;
        pkt->type = pkt->data[5];
        pkt->body = 6;
        pkt->encrypted_length = length + 4;
        *out = std::move(pkt);
        return used;
    }
}

// The payload (type and body) is replaced by what it inflates to.
bool Ssh2PacketReader::inflate(SshPacket& pkt, const char** error)
{
    int r = compressor->decompress(compressor_ctx, pkt.data.data() + 5, pkt.length - 5, SSH2_MAX_INFLATED_PAYLOAD,
                                   &inflated_);
    if (r == COMPRESS_TOO_LARGE) {
        *error = "Zlib decompression of a packet went past the largest packet allowed (35000 bytes): "
                 "the server's data would fill memory";
        return false;
    }
    // An empty result is refused as well, since the caller goes on to read the type at offset 5.
    if (r != 1 || inflated_.empty()) {
        *error = "Zlib decompression encountered invalid data";
        return false;
    }
    pkt.ensure_size(5 + inflated_.size());
    std::memcpy(pkt.data.data() + 5, inflated_.data(), inflated_.size());
    pkt.length = 5 + inflated_.size();
    inflated_.clear();
    return true;
}

// Works in a fixed order: compress, pad, fill in the header, then protect. Each packet uses up one
// sequence number, and packets must be sent in the order they were encoded to match the receiver's
// count.
size_t Ssh2PacketWriter::encode(SshPacket& pkt)
{
    if (compressor_ctx && pkt.stored)
        compressor->stop_compressing(compressor_ctx);
    // If compress returns false, the payload goes out as it stands.
    if (compressor_ctx && compressor->compress(compressor_ctx, pkt.data.data() + 5, pkt.length - 5, &compressed_)) {
        pkt.ensure_size(5 + compressed_.size());
        std::memcpy(pkt.data.data() + 5, compressed_.data(), compressed_.size());
        pkt.length = 5 + compressed_.size();
        compressed_.clear();
    }
    const AeadOps* aead = cipher ? cipher->aead : nullptr;
    const bool own_length = aead || (mac && mac->etm);
    size_t block = cipher ? cipher->block_size : 8;
    if (block < 8)
        block = 8;
    // A length sent apart is not part of the blocks.
    size_t aligned = own_length ? pkt.length - 4 : pkt.length;
    // At least 4 bytes, then rounded up to whole blocks. With length 10 and 16-byte blocks,
    // padding grows from 4 to 6 for a total of 16. If the length is sent apart, only 6 bytes
    // count, so padding becomes 10 and the total 20.
    size_t padding = 4;
    if (pkt.force_padding > pkt.length + 4)
        padding = pkt.force_padding - pkt.length;
    padding += (block - (aligned + padding) % block) % block;
    // The padding length is one byte: stay within it, in whole blocks.
    while (padding > 255)
        padding -= block;
    size_t maclen = aead ? aead->tag_length : mac ? mac->mac_length : 0;
    size_t total = pkt.length + padding;
    // Room for the MAC is made before p is taken, because growing could move the buffer.
    pkt.ensure_size(total + maclen);
    uint8_t* p = pkt.data.data();
    p[4] = uint8_t(padding);
    random_pool_fill(p + pkt.length, padding);
    store_be32(p, uint32_t(total - 4));
    if (aead) {
        aead->seal(cipher_ctx, p, total, sequence);
    } else if (own_length) {
        // Encrypts all but the length field, then computes the MAC over the result, the reverse of
        // the order below.
        if (cipher)
            cipher->encrypt(cipher_ctx, p + 4, total - 4);
        mac->generate(mac_ctx, p, total, sequence);
    } else {
        // The MAC must be taken first, as encryption overwrites the plaintext in place. The MAC
        // itself is sent unencrypted after the packet.
        if (mac)
            mac->generate(mac_ctx, p, total, sequence);
        if (cipher)
            cipher->encrypt(cipher_ctx, p, total);
    }
    ++sequence;
    pkt.encrypted_length = total;
    return total + maclen;
}
