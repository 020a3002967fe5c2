// Packet compression methods for the SSH-2 transport, as CompressorAlg
// descriptors. compress and decompress hand back a new output block and
// return 1, or return 0 (no output) on failure; decompress returns
// COMPRESS_TOO_LARGE when a packet would inflate past max_output. The
// output may hold passwords or other secrets from the packets, so it
// wipes itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "utils/secret.h"

class CompressorContext {
public:
    virtual ~CompressorContext() = default;
};

struct CompressorAlg {
    const char* name;
    std::unique_ptr<CompressorContext> (*compressor_create)();
    void (*compress_cleanup)(std::unique_ptr<CompressorContext> context);
    int (*compress)(CompressorContext* context, const uint8_t* data, size_t len, SecretBytes* out);
    std::unique_ptr<CompressorContext> (*decompress_init)();
    void (*decompress_cleanup)(std::unique_ptr<CompressorContext> context);
    int (*decompress)(CompressorContext* context, const uint8_t* data, size_t len, size_t max_output,
                      SecretBytes* out);
    // The next packet is sent so that its length does not depend on its
    // contents; returns the bytes of overhead it will carry.
    int (*stop_compressing)(CompressorContext* context);
    const char* display_name;  // none for "none"
    // Starts only once user authentication has succeeded.
    bool delayed = false;
};

enum : int { COMPRESS_TOO_LARGE = -1 };

// Does nothing: no contexts, no output, nothing to stop.
extern const CompressorAlg compression_none;

// zlib streams from the start, or from the end of user authentication.
extern const CompressorAlg compression_zlib;
extern const CompressorAlg compression_zlib_delayed;

// Every method the transport knows: "zlib", "zlib@openssh.com", "none".
// The offer puts them in the order the Compression setting asks for.
extern const std::span<const CompressorAlg* const> compression_list;

const CompressorAlg* compressor_find(const char* name);
