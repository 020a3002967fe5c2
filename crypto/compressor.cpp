// The "none" compression method and the list of offered methods.
#include "crypto/compressor.h"

#include <cstring>

namespace {

std::unique_ptr<CompressorContext> none_create() { return nullptr; }
void none_cleanup(std::unique_ptr<CompressorContext>) {}
int none_process(CompressorContext*, const uint8_t*, size_t, SecretBytes* out)
{
    if (out)
        out->clear();
    return 0;
}
int none_stop(CompressorContext*) { return 0; }

const CompressorAlg* const offered[] = {&compression_none};

}  // namespace

const CompressorAlg compression_none = {"none",       none_create,  none_cleanup, none_process, none_create,
                                        none_cleanup, none_process, none_stop,    nullptr};

const std::span<const CompressorAlg* const> compression_list(offered);

const CompressorAlg* compressor_find(const char* name)
{
    if (!name)
        return nullptr;
    for (const CompressorAlg* c : compression_list)
        if (std::strcmp(c->name, name) == 0)
            return c;
    return nullptr;
}
