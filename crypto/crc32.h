// CRC-32 in the form SSH-1 packets carry (the reflected polynomial, but
// starting from 0 and with no final inversion), and the detector of the
// CRC-32 compensation attack on SSH-1's CBC ciphers: repeated ciphertext
// blocks placed so that their CRC contributions cancel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

uint32_t crc32_continue(uint32_t crc, const uint8_t* data, size_t len);
inline uint32_t crc32_plain(const uint8_t* data, size_t len) { return crc32_continue(0, data, len); }

class AttackDetector {
public:
    static constexpr size_t initial_size = 4096;
    // SSH-1 packets are at most 256 KiB plus padding. The table grows in
    // steps of four to 3/2 entries per block of the longest packet seen,
    // so with this limit it stays at 65536 entries of 16 bits or fewer, and
    // block numbers stay clear of the two marker values.
    static constexpr size_t max_blocks = (256 * 1024 + 8) / 8;

    // True when data (len a multiple of 8) shows the attack pattern;
    // iv, when given, is the 8-byte chaining value before it. A packet
    // with more blocks than max_blocks counts as an attack.
    bool detect(const uint8_t* data, size_t len, const uint8_t* iv = nullptr);
    size_t table_size() const { return n_; }

private:
    std::vector<uint16_t> table_;
    size_t n_ = initial_size;
};
