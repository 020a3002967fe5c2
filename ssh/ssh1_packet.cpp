// The SSH-1 binary packet layer: the length field, 1 to 8 bytes of
// padding, the type and payload, and a CRC-32 over padding to payload;
// everything after the length is encrypted once the session key is set.
#include <cstring>

#include "crypto/byteorder.h"
#include "crypto/random.h"
#include "ssh/ssh.h"

namespace {
// Room kept free before the type byte: 4 bytes of length field and up to 8 of padding, so encode
// can write both in place without moving the payload.
constexpr size_t head_room = 12;
}  // namespace

// Takes in at most one packet and returns the bytes used; the caller passes the rest again. A
// packet may come in pieces: head_ and buf_ keep what has arrived, and *out is set only once the
// last byte is there and the checks have passed.
size_t Ssh1PacketReader::feed(const uint8_t* data, size_t len, SshPacketPtr* out, const char** error)
{
    size_t used = 0;
    if (head_have_ < 4) {
        size_t n = std::min(len, 4 - head_have_);
        std::memcpy(head_ + head_have_, data, n);
        head_have_ += n;
        used += n;
        if (head_have_ < 4)
            return used;
        uint32_t length = load_be32(head_);
        // Type and CRC at the least; the upper limit comes before the
        // buffer is sized, so a hostile length costs nothing.
        if (length > SSH1_MAX_PACKET_LENGTH) {
            *error = "Extremely large packet length from server suggests data stream corruption";
            return used;
        }
        if (length < 5) {
            *error = "Packet length from server is too short to be an SSH-1 packet";
            return used;
        }
        // The length counts neither itself nor the padding. Length 5 gives 5 + 8 - 5 = 8 bytes,
        // length 8 gives 16: a multiple of 8 with 1 to 8 bytes of padding.
        buf_.resize(length + 8 - length % 8);
        have_ = 0;
    }
    size_t n = std::min(len - used, buf_.size() - have_);
    std::memcpy(buf_.data() + have_, data + used, n);
    have_ += n;
    used += n;
    if (have_ < buf_.size())
        return used;

    // Readies the next call for a new header; head_ still holds this packet's length, which is
    // read again below.
    head_have_ = 0;
    const uint32_t length = load_be32(head_);
    const size_t total = buf_.size();
    const size_t padding = total - length;
    if (cipher) {
        // The detector looks at the ciphertext, before decryption.
        if (detector && detector->detect(buf_.data(), total)) {
            *error = "Network attack (CRC compensation) detected!";
            return used;
        }
        if (cipher->decrypt(cipher_ctx, buf_.data(), total)) {
            *error = "Incoming packet was garbled on decryption";
            return used;
        }
    }
    if (crc32_plain(buf_.data(), total - 4) != load_be32(buf_.data() + total - 4)) {
        *error = "Incorrect CRC received on packet";
        return used;
    }
    auto pkt = std::make_unique<SshPacket>();
    // The type and payload; body is the payload.
    if (decoder) {
        InflateResult r = decoder->decompress(buf_.data() + padding, total - padding - 4, SSH1_MAX_PACKET_LENGTH,
                                              &inflated_);
        if (r == InflateResult::too_large) {
            *error = "Zlib decompression of a packet went past the largest packet allowed (262144 bytes): "
                     "the server's data would fill memory";
            return used;
        }
        // An empty result would have no type byte, and data[0] is read below.
        if (r != InflateResult::ok || inflated_.empty()) {
            *error = "Zlib decompression encountered invalid data";
            return used;
        }
        pkt->data.assign(inflated_.data(), inflated_.data() + inflated_.size());
        inflated_.clear();
    } else {
        // At least the type byte is left: the smallest length let through is 5, less 4 for the
        // CRC.
        pkt->data.assign(buf_.begin() + long(padding), buf_.end() - 4);
    }
    pkt->length = pkt->data.size();
    pkt->type = pkt->data[0];
    pkt->body = 1;
    pkt->encrypted_length = total + 4;
    *out = std::move(pkt);
    return used;
}

SshPacketPtr ssh1_new_packet(int type)
{
    auto pkt = std::make_unique<SshPacket>();
    pkt->ensure_size(head_room + 1 + 256);
    pkt->type = type;
    pkt->data[head_room] = uint8_t(type);
    pkt->length = head_room + 1;
    pkt->body = head_room + 1;
    return pkt;
}

// Returns the offset in pkt.data of the first byte to send, and the number of bytes.
std::pair<size_t, size_t> Ssh1PacketWriter::encode(SshPacket& pkt)
{
    if (compressor) {
        compressor->compress(pkt.data.data() + head_room, pkt.length - head_room, &compressed_);
        pkt.ensure_size(head_room + compressed_.size());
        std::memcpy(pkt.data.data() + head_room, compressed_.data(), compressed_.size());
        pkt.length = head_room + compressed_.size();
        compressed_.clear();
    }
    pkt.ensure_size(pkt.length + 4);
    // A 3-byte payload gives length 8, r 0 and pad 8; an empty one gives 5, 5 and 3. Starting r
    // bytes in leaves the type at offset 12 both times, as r + 4 + pad is 12.
    const uint32_t length = uint32_t(pkt.length - head_room + 4);  // type, payload, CRC
    const size_t r = length % 8;
    const size_t pad = 8 - r;
    uint8_t* start = pkt.data.data() + r;
    random_pool_fill(start + 4, pad);
    store_be32(start, length);
    const size_t covered = pad + pkt.length - head_room;  // padding, type and payload
    store_be32(start + 4 + covered, crc32_plain(start + 4, covered));
    // Added only now, because covered is worked out from the length without the CRC.
    pkt.length += 4;
    if (cipher)
        cipher->encrypt(cipher_ctx, start + 4, covered + 4);
    pkt.encrypted_length = covered + 4;
    return {r, 4 + covered + 4};
}
