// The zlib stream (a two-byte header, then deflate blocks) for packet
// compression: one continuous stream per direction, each packet ending on
// a flush point so the peer can decode it at once. The compressor writes
// fixed-code blocks only (and stored blocks on request); the decoder reads
// stored, fixed and dynamic blocks. Both are usable without a
// CompressorAlg (the SSH-1 layer holds them directly).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "utils/secret.h"

class ZlibCompressor {
public:
    ZlibCompressor();
    ~ZlibCompressor();
    ZlibCompressor(const ZlibCompressor&) = delete;
    ZlibCompressor& operator=(const ZlibCompressor&) = delete;

    // Compresses one packet's bytes; out holds whole bytes that decode to
    // all of them (a few bits may wait for the next packet).
    void compress(const uint8_t* data, size_t len, SecretBytes* out);
    // The next packet goes out in stored blocks, so its length does not
    // depend on its contents. Returns the bytes of overhead it will carry.
    size_t stop_compressing();

private:
    struct State;
    std::unique_ptr<State> s_;
};

enum class InflateResult { ok, invalid, too_large };

class ZlibDecoder {
public:
    ZlibDecoder();
    ~ZlibDecoder();
    ZlibDecoder(const ZlibDecoder&) = delete;
    ZlibDecoder& operator=(const ZlibDecoder&) = delete;

    // Feeds the bytes and hands back everything they decode to. A call
    // whose output would pass max_output bytes stops there and reports
    // too_large; invalid data reports invalid. Either way out is left
    // empty and the decoder refuses everything after.
    InflateResult decompress(const uint8_t* data, size_t len, size_t max_output, SecretBytes* out);

private:
    struct State;
    std::unique_ptr<State> s_;
};
