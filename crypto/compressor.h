// Packet compression methods for the SSH-2 transport, as CompressorAlg
// descriptors. compress and decompress hand back a new output block and
// return 1, or return 0 (no output) on failure. The output may hold
// passwords or other secrets from the packets, so it wipes itself.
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
    int (*decompress)(CompressorContext* context, const uint8_t* data, size_t len, SecretBytes* out);
    // Ends compression on a context; returns 1 if it did anything.
    int (*stop_compressing)(CompressorContext* context);
    const char* display_name;  // none for "none"
};

// Does nothing: no contexts, no output, nothing to stop.
extern const CompressorAlg compression_none;

// The methods the transport may offer, best first. "zlib" joins this list
// once its compressor exists; until then only "none" is offered.
extern const std::span<const CompressorAlg* const> compression_list;

const CompressorAlg* compressor_find(const char* name);
