// The compression methods: "none", and the zlib stream from the start or
// from the end of user authentication.
#include "crypto/compressor.h"

#include <cstring>

#include "crypto/zlib.h"

namespace {

// "none" keeps no state, so its context is null in both directions. Code that creates a context
// must not read null as a failure here.
std::unique_ptr<CompressorContext> none_create() { return nullptr; }
void none_cleanup(std::unique_ptr<CompressorContext>) {}
int none_compress(CompressorContext*, const uint8_t*, size_t, SecretBytes* out)
{
    // Any earlier contents of the block are dropped, so a reused out cannot be mistaken for new
    // output. A null out is accepted.
    if (out)
        out->clear();
    return 0;
}
int none_decompress(CompressorContext*, const uint8_t*, size_t, size_t, SecretBytes* out)
{
    return none_compress(nullptr, nullptr, 0, out);
}
int none_stop(CompressorContext*) { return 0; }

// Each direction has its own context type, and the static_casts below do not check which one they
// get. Compress and stop need a context from zlib_create, decompress one from zlib_init; mixing
// them up is undefined behaviour.
struct ZlibOut : CompressorContext {
    ZlibCompressor z;
};
struct ZlibIn : CompressorContext {
    ZlibDecoder z;
};

std::unique_ptr<CompressorContext> zlib_create() { return std::make_unique<ZlibOut>(); }
std::unique_ptr<CompressorContext> zlib_init() { return std::make_unique<ZlibIn>(); }
// The body can stay empty because the context is passed by value: its unique_ptr frees it when the
// parameter is destroyed.
void zlib_cleanup(std::unique_ptr<CompressorContext>) {}
int zlib_compress(CompressorContext* c, const uint8_t* data, size_t len, SecretBytes* out)
{
    static_cast<ZlibOut*>(c)->z.compress(data, len, out);
    return 1;
}
int zlib_decompress(CompressorContext* c, const uint8_t* data, size_t len, size_t max_output, SecretBytes* out)
{
    // Folds the three outcomes into the descriptor's int: 1 for ok, -1 for too_large, and 0 for
    // invalid, which leaves the switch by break. Callers must compare with 1, since -1 also counts
    // as true.
    switch (static_cast<ZlibIn*>(c)->z.decompress(data, len, max_output, out)) {
    case InflateResult::ok: return 1;
    case InflateResult::too_large: return COMPRESS_TOO_LARGE;
    case InflateResult::invalid: break;
    }
    return 0;
}
int zlib_stop(CompressorContext* c) { return int(static_cast<ZlibOut*>(c)->z.stop_compressing()); }

// Lookup walks this array in order. A new method must be added here as well as defined below, or
// compressor_find will not see it.
const CompressorAlg* const known[] = {&compression_zlib, &compression_zlib_delayed, &compression_none};

}  // namespace

const CompressorAlg compression_none = {"none",       none_create,     none_cleanup, none_compress, none_create,
                                        none_cleanup, none_decompress, none_stop,    nullptr};
const CompressorAlg compression_zlib = {"zlib",       zlib_create,     zlib_cleanup, zlib_compress, zlib_init,
                                        zlib_cleanup, zlib_decompress, zlib_stop,    "zlib (RFC1950)"};
const CompressorAlg compression_zlib_delayed = {
    "zlib@openssh.com", zlib_create, zlib_cleanup, zlib_compress, zlib_init, zlib_cleanup, zlib_decompress, zlib_stop,
    "zlib (RFC1950, after authentication)", true};

const std::span<const CompressorAlg* const> compression_list(known);

const CompressorAlg* compressor_find(const char* name)
{
    if (!name)
        return nullptr;
    for (const CompressorAlg* c : compression_list)
        if (std::strcmp(c->name, name) == 0)
            return c;
    return nullptr;
}
