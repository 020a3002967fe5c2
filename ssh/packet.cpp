// SSH-2 packets: field writers, and the binary packet
// layer in both directions (padding, MAC, encryption, sequence numbers).
#include <cstring>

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
    std::vector<LogBlankRange> ranges;
    for (const LogBlank& b : blanks)
        ranges.push_back({int32_t(b.offset), int32_t(b.length), b.kind == LOG_BLANK_SECRET ? LOG_BLANK : LOG_OMIT});
    session_log_packet(log, direction ? LogDirection::outgoing : LogDirection::incoming, type, name, body, len, ranges);
}
void default_raw_log(SessionLog* log, int direction, const uint8_t* data, size_t len)
{
    if (log)
        session_log_packet(log, direction ? LogDirection::outgoing : LogDirection::incoming, 0, nullptr, data, len,
                           nullptr, 0);
}

uint32_t read_be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
void write_be32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
}  // namespace

SshPacketLogHook ssh_packet_log_hook = default_packet_log;
SshRawLogHook ssh_raw_log_hook = default_raw_log;

SshPacket::~SshPacket()
{
    if (holds_secret_)
        secure_wipe(data.data(), data.size());
}

void SshPacket::ensure_size(size_t n)
{
    if (data.size() >= n)
        return;
    if (!holds_secret_ || n <= data.capacity()) {
        data.resize(n);
        return;
    }
    std::vector<uint8_t> bigger(n);
    std::memcpy(bigger.data(), data.data(), data.size());
    secure_wipe(data.data(), data.size());
    data.swap(bigger);
}

void SshPacket::grow(size_t extra)
{
    if (data.size() < length + extra)
        ensure_size(length + extra + 256);
}

// A secret is blanked in the packet log whatever the settings say.
void SshPacket::put_secret_string(const void* p, size_t n)
{
    holds_secret_ = true;
    int mode = log_mode;
    if (log_mode == LOG_BLANK_NONE)
        log_mode = LOG_BLANK_SECRET;
    put_string(p, n);
    log_mode = mode;
}

void SshPacket::put_secret_string(const SecretBytes& s) { put_secret_string(s.data(), s.size()); }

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
    if (n)
        std::memcpy(at, p, n);
}

uint8_t* SshPacket::put_string_space(size_t n)
{
    uint8_t* at = append(4 + n);
    write_be32(at, uint32_t(n));
    return at + 4;
}

void SshPacket::put_byte(uint8_t b) { put_data(&b, 1); }

void SshPacket::put_uint32(uint32_t v)
{
    uint8_t b[4];
    write_be32(b, v);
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

void SshPacket::put_string_start()
{
    string_start_ = length;
    put_uint32(0);
}

void SshPacket::put_string_add(std::string_view s)
{
    put_data(s.data(), s.size());
    write_be32(data.data() + string_start_, uint32_t(length - string_start_ - 4));
}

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

void Ssh2PacketReader::reset()
{
    pkt_.reset();
    have_ = need_ = 0;
    got_first_ = false;
}

void Ssh2PacketReader::recycle(SshPacketPtr pkt)
{
    if (spare_ || !pkt)
        return;
    pkt->length = pkt->body = pkt->encrypted_length = pkt->force_padding = 0;
    pkt->type = 0;
    pkt->sequence = 0;
    pkt->log_mode = LOG_BLANK_NONE;
    pkt->blanks.clear();
    spare_ = std::move(pkt);
}

size_t Ssh2PacketReader::feed(const uint8_t* data, size_t len, SshPacketPtr* out, const char** error)
{
    out->reset();
    *error = nullptr;
    size_t used = 0;
    if (!pkt_) {
        pkt_ = spare_ ? std::move(spare_) : std::make_unique<SshPacket>();
        block_ = cipher ? cipher->block_size : 8;
        if (block_ < 8)
            block_ = 8;
        mac_len_ = mac ? mac->mac_length : 0;
        pkt_->ensure_size(block_ + 256);
        have_ = 0;
        need_ = block_;
        got_first_ = false;
    }
    for (;;) {
        size_t take = need_ - have_;
        if (take > len - used)
            take = len - used;
        std::memcpy(pkt_->data.data() + have_, data + used, take);
        have_ += take;
        used += take;
        if (have_ < need_)
            return used;
        if (!got_first_) {
            if (cipher && cipher->decrypt(cipher_ctx, pkt_->data.data(), block_)) {
                *error = "Incoming packet was garbled on decryption";
                reset();
                return used;
            }
            uint32_t length = read_be32(pkt_->data.data());
            unsigned padding = pkt_->data[4];
            // Checked before the length sizes anything.
            if (length > SSH2_MAX_PACKET_LENGTH || padding < 4 || length < padding + 2 || (length + 4) % block_ != 0) {
                *error = "Incoming packet was garbled on decryption";
                reset();
                return used;
            }
            got_first_ = true;
            need_ = length + 4 + mac_len_;
            pkt_->ensure_size(need_ + 256);
            continue;
        }
        uint32_t length = read_be32(pkt_->data.data());
        unsigned padding = pkt_->data[4];
        if (cipher && length + 4 > block_ &&
            cipher->decrypt(cipher_ctx, pkt_->data.data() + block_, length + 4 - block_)) {
            *error = "Incoming packet was garbled on decryption";
            reset();
            return used;
        }
        if (mac && !mac->verify(mac_ctx, pkt_->data.data(), length + 4, sequence)) {
            *error = "Incorrect MAC received on packet";
            reset();
            return used;
        }
        SshPacketPtr pkt = std::move(pkt_);
        reset();
        pkt->sequence = sequence++;
        pkt->length = 5 + (length - padding - 1);
        pkt->type = pkt->data[5];
        pkt->body = 6;
        pkt->encrypted_length = length + 4;
        *out = std::move(pkt);
        return used;
    }
}

size_t Ssh2PacketWriter::encode(SshPacket& pkt)
{
    size_t block = cipher ? cipher->block_size : 8;
    if (block < 8)
        block = 8;
    size_t padding = 4;
    if (pkt.force_padding > pkt.length + 4)
        padding = pkt.force_padding - pkt.length;
    padding += (block - (pkt.length + padding) % block) % block;
    // The padding length is one byte: stay within it, in whole blocks.
    while (padding > 255)
        padding -= block;
    size_t maclen = mac ? mac->mac_length : 0;
    pkt.ensure_size(pkt.length + padding + maclen);
    pkt.data[4] = uint8_t(padding);
    random_pool_fill(pkt.data.data() + pkt.length, padding);
    write_be32(pkt.data.data(), uint32_t(pkt.length + padding - 4));
    if (mac)
        mac->generate(mac_ctx, pkt.data.data(), pkt.length + padding, sequence);
    ++sequence;
    if (cipher)
        cipher->encrypt(cipher_ctx, pkt.data.data(), pkt.length + padding);
    pkt.encrypted_length = pkt.length + padding;
    return pkt.encrypted_length + maclen;
}
