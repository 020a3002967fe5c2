// The HashAlg records: each wraps one of the plain hash states in a
// context that is wiped when it is freed.
#include "crypto/hash.h"
#include "utils/secret.h"

namespace {

// Adapts the typed init, update and final functions of a hash state to the untyped function
// pointers of a HashAlg. The context returned by init owns the state, update may then run
// repeatedly, and final consumes the context.
template <class State, void (*Init)(State&), void (*Update)(State&, const void*, size_t),
          void (*Final)(State&, uint8_t*)>
struct Wrapped {
    class Context final : public HashContext {
    public:
        // Also covers a hash abandoned before final, since HashContext's virtual destructor leads
        // here.
        ~Context() override { secure_wipe_object(state); }
        State state;
    };
    static std::unique_ptr<HashContext> init()
    {
        auto c = std::make_unique<Context>();
        Init(c->state);
        return c;
    }
    static void update(HashContext* c, const void* data, size_t len)
    {
        // The cast is unchecked, so c must come from this same instantiation; Sha512 and Sha384
        // have distinct Context types despite sharing Sha512State.
        Update(static_cast<Context*>(c)->state, data, len);
    }
    static void final(std::unique_ptr<HashContext> c, uint8_t* out)
    {
        // The by-value c still owns the context here and frees it once the call is over.
        Final(static_cast<Context*>(c.get())->state, out);
    }
};

using Md5 = Wrapped<Md5State, md5_init, md5_update, md5_final>;
using Sha1 = Wrapped<Sha1State, sha1_init, sha1_update, sha1_final>;
using Sha256 = Wrapped<Sha256State, sha256_init, sha256_update, sha256_final>;
using Sha512 = Wrapped<Sha512State, sha512_init, sha512_update, sha512_final>;
using Sha384 = Wrapped<Sha512State, sha384_init, sha512_update, sha384_final>;

}  // namespace

const HashAlg hash_sha1 = {Sha1::init, Sha1::update, Sha1::final, SHA1_LENGTH, "SHA-1"};
const HashAlg hash_sha256 = {Sha256::init, Sha256::update, Sha256::final, SHA256_LENGTH, "SHA-256"};
const HashAlg hash_md5 = {Md5::init, Md5::update, Md5::final, MD5_LENGTH, "MD5"};
const HashAlg hash_sha512 = {Sha512::init, Sha512::update, Sha512::final, SHA512_LENGTH, "SHA-512"};
const HashAlg hash_sha384 = {Sha384::init, Sha384::update, Sha384::final, SHA384_LENGTH, "SHA-384"};
