// Key files, every format, as a file's bytes: the public half, the whole
// key with a passphrase, the SSH-1 reader and the public line. A key that
// loads is made into a signing key, whose own signature must verify.
#include <cstdlib>
#include <span>

#include "crypto/keyfile.h"
#include "crypto/random.h"
#include "crypto/rsa.h"
#include "fuzz/fuzz_input.h"
#include "ssh/hostkey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The signatures' nonces need the pool; small work limits keep each
    // input quick (bcrypt at most 4 rounds, PBKDF2 at most 2048).
    static bool ready = (random_pool_open(), keyfile_work_limits() = {4, 2048}, true);
    (void)ready;
    FuzzInput in(data, size);
    std::string_view passphrase = in.piece(64);
    std::string_view contents = in.rest();
    keyfile_read_public(contents);
    keyfile_parse_public_line(contents);
    RsaKey ssh1;
    std::string error;
    ssh1_keyfile_load(contents, passphrase, &ssh1, &error);

    KeyFileResult r = keyfile_load(contents, passphrase);
    if (r.status != KeyLoadStatus::ok)
        return 0;
    const HostKeyAlg* alg = user_key_alg(r.key.type, "rsa-sha2-256");
    if (!alg)
        std::abort();  // the readers return only types that can sign
    SshHostKeyPtr key = alg->from_key_file(*alg, r.key);
    if (!key)
        return 0;  // numbers the signing side checks more strictly
    static const uint8_t message[] = "signed data";
    std::vector<uint8_t> sig = key->sign(message);
    std::vector<uint8_t> blob = key->public_blob();
    SshHostKeyPtr pub = alg->from_public_blob(*alg, blob);
    if (!pub || !pub->verify(sig, message))
        std::abort();
    key->fingerprint();
    return 0;
}
