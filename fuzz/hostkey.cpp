// Host-key and signature blobs: each algorithm's parser, and for a key it
// accepts, the texts shown to the user and a signature check.
#include <span>

#include "fuzz/fuzz_input.h"
#include "ssh/hostkey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const HostKeyAlg* alg = host_key_list[in.byte() % host_key_count];
    std::string_view blob = in.piece();
    std::string_view sig = in.piece();
    std::string_view signed_data = in.rest();
    auto bytes = [](std::string_view s) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    };
    SshHostKeyPtr key = alg->from_public_blob(*alg, bytes(blob));
    if (!key)
        return 0;
    key->fingerprint();
    key->cache_text();
    key->verify(bytes(sig), bytes(signed_data));
    return 0;
}
