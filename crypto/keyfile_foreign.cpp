// The "-----BEGIN " key files users hold: openssh-key-v1, PEM RSA, DSA and
// EC keys (with the legacy Proc-Type/DEK-Info encryption) and PKCS #8
// (with PBES2). Every format ends in the same place: the key's numbers in
// the openssh-key-v1 order, checked by building the key once.
#include <cstring>
#include <memory>

#include "crypto/bignum_blob.h"
#include "crypto/cipher.h"
#include "crypto/der_reader.h"
#include "crypto/dsa.h"
#include "crypto/kdf.h"
#include "crypto/keyfile.h"
#include "crypto/keyfile_internal.h"
#include "crypto/rsa.h"
#include "utils/strings.h"
#include "utils/wire_reader.h"

namespace {

// Applies only to Base64 lines, not to header lines: a line of 128 characters passes and one of
// 129 is refused. PEM files usually wrap at 64 and openssh-key-v1 files at 70.
constexpr size_t kMaxArmourLine = 128;

std::string cannot_use_yet(std::string_view type)
{
    // The type name comes out of the file, so it is cut to 40 characters before it goes into a
    // message.
    return "this build cannot use " + std::string(type.substr(0, 40)) + " keys yet";
}

// Names of key types we recognise but cannot sign with.
bool is_future_type(std::string_view t) { return t == "ssh-ed448" || t.substr(0, 3) == "sk-"; }

// The types from_openssh_fields can build. read_openssh asks this before it decrypts, so an
// unusable type is reported without a passphrase.
bool is_known_type(std::string_view t) { return t == "ssh-rsa" || t == "ssh-dss" || keyfile_is_curve_type(t); }

std::string unknown_type(std::string_view t)
{
    // Builds the message only. The caller has already found the type unusable, and this decides
    // whether it is one we recognise or one we have never heard of.
    return is_future_type(t) ? cannot_use_yet(t) : "unknown key type \"" + std::string(t.substr(0, 40)) + "\"";
}

// The numbers of a key in the openssh-key-v1 order: checked by building
// the key, then written back in canonical form (primes ordered) with the
// public blob.
KeyFileResult from_openssh_fields(std::string_view type, const uint8_t** cursor, size_t* len)
{
    // The curve code rebuilds the public point from the private value and compares the two. It
    // moves cursor and len past the key only when it succeeds.
    if (keyfile_is_curve_type(type))
        return curve_key_from_openssh(type, cursor, len);
    KeyFileResult res;
    res.key.type = std::string(type);
    res.key.layout = KeyPrivateLayout::openssh;
    if (type == "ssh-rsa") {
        // The reader gets pointers to the caller's cursor and length so that the caller can go on
        // behind the key's numbers; read_openssh finds the comment there.
        auto key = rsa_new_from_openssh(cursor, len);
        if (!key)
            return keyfile_failure("the RSA key's numbers are malformed or inconsistent");
        res.key.public_blob = rsa_export_public_blob(*key);
        // Called twice: with a null buffer it gives only the length, and the second call fills a
        // buffer of exactly that size. Both calls must be given the same key.
        res.key.private_part.resize(rsa_openssh_private_blob(*key, nullptr, 0));
        rsa_openssh_private_blob(*key, res.key.private_part.data(), res.key.private_part.size());
    } else if (type == "ssh-dss") {
        auto key = dsa_new_from_openssh(cursor, len);
        if (!key)
            return keyfile_failure("the DSA key's numbers are malformed or inconsistent");
        res.key.public_blob = dsa_export_public_blob(*key);
        res.key.private_part.resize(dsa_openssh_private_blob(*key, nullptr, 0));
        dsa_openssh_private_blob(*key, res.key.private_part.data(), res.key.private_part.size());
    } else {
        // Neither a curve type nor RSA or DSA. Nothing has been read from the cursor at this
        // point.
        return keyfile_failure(unknown_type(type));
    }
    // Reached only when a key was built from the numbers, so a result with status ok has both its
    // public blob and its private part filled in.
    res.status = KeyLoadStatus::ok;
    return res;
}

// Lets the DER readers share the openssh path: the numbers are written as mpints into a temporary
// SecretBytes and read straight back by from_openssh_fields. The list must be in openssh order,
// not DER order, because the fields carry no names.
KeyFileResult from_mpints(std::string_view type, std::initializer_list<const BigInt*> fields)
{
    SecretBytes blob;
    for (const BigInt* f : fields)
        blob_put_mpint(blob, *f);
    const uint8_t* p = blob.data();
    size_t len = blob.size();
    return from_openssh_fields(type, &p, &len);
}

// A symmetric decryption with a fresh context; false when the cipher
// refuses the key, IV or length.
bool decrypt_with(const CipherAlg& alg, const uint8_t* key, const uint8_t* iv, uint8_t* data, size_t len)
{
    // The cipher calls return non-zero on failure, hence the negations. The chain stops at the
    // first refusal, so data is changed only after key and IV were accepted. Decryption is in
    // place, and iv must point to at least block_size bytes.
    auto ctx = alg.new_context();
    return !alg.set_key(ctx.get(), key, alg.key_length) && !alg.set_iv(ctx.get(), iv, alg.block_size) &&
           !alg.decrypt(ctx.get(), data, len);
}

// Removes PKCS #7 padding; false when it is not well formed.
bool strip_padding(SecretBytes& data, size_t block)
{
    // The empty case has to be caught first, since the next step reads the last byte.
    if (data.empty() || data.size() % block)
        return false;
    // The last byte says how many bytes to drop, from 1 to a whole block. With a block of 16, 48
    // bytes ending in five bytes of 0x05 become 43; 48 bytes ending in sixteen of 0x10 become 32.
    uint8_t n = data[data.size() - 1];
    if (n == 0 || n > block)
        return false;
    // Every padding byte must hold the count. This is what exposes most wrong passphrases, as a
    // wrong key leaves random bytes at the end.
    for (size_t i = data.size() - n; i < data.size(); ++i)
        if (data[i] != n)
            return false;
    data.resize(data.size() - n);
    return true;
}

// openssh-key-v1.
struct OpensshCipher {
    const char* name;
    const CipherAlg* alg;
};
// Matched by exact name in read_openssh. A cipher added here needs nothing else there, as key, IV
// and block sizes are taken from its CipherAlg.
const OpensshCipher kOpensshCiphers[] = {
    {"aes128-ctr", &cipher_aes128_ctr}, {"aes192-ctr", &cipher_aes192_ctr}, {"aes256-ctr", &cipher_aes256_ctr},
    {"aes128-cbc", &cipher_aes128_cbc}, {"aes192-cbc", &cipher_aes192_cbc}, {"aes256-cbc", &cipher_aes256_cbc},
    {"3des-cbc", &cipher_3des_cbc},
};

// A null passphrase means the caller only wants to know what the file holds. An encrypted file
// then answers from its clear public blob alone, while an unencrypted one is still read and
// checked in full but returned without its private part.
KeyFileResult read_openssh(std::string_view data, const std::string_view* passphrase)
{
    static const char magic[] = "openssh-key-v1";
    // sizeof counts the terminating zero, which is part of the header in the file: 14 letters and
    // the zero make 15 bytes, and the fields start right after them.
    if (data.size() < sizeof magic || std::memcmp(data.data(), magic, sizeof magic) != 0)
        return keyfile_failure("file format error (no openssh-key-v1 header)");
    WireReader r(data.data() + sizeof magic, data.size() - sizeof magic);
    std::string_view cipher_name = r.get_string();
    std::string_view kdf_name = r.get_string();
    std::string_view kdf_options = r.get_string();
    uint32_t count = r.get_u32();
    std::string_view pub = r.get_string();
    std::string_view priv = r.get_string();
    // One test after all six reads covers each of them, so none of the values is used before it.
    if (!r.ok())
        return keyfile_failure("file format error (truncated)");
    // The format has room for several keys, but the code below handles a single public blob and a
    // single private record.
    if (count != 1)
        return keyfile_failure("file holds " + std::to_string(count) + " keys; one was expected");

    WireReader pr(pub);
    // Only the leading type string is read here. The rest of the blob is checked later, when it is
    // compared with the one rebuilt from the private numbers.
    std::string_view type = pr.get_string();
    if (!pr.ok())
        return keyfile_failure("file format error (bad public key)");
    if (!is_known_type(type))
        return keyfile_failure(unknown_type(type));

    const CipherAlg* alg = nullptr;
    bool encrypted = cipher_name != "none";
    if (encrypted) {
        for (const auto& c : kOpensshCiphers)
            if (cipher_name == c.name)
                alg = c.alg;
        if (!alg) {
            // These are real openssh cipher names that the table lacks, so the user is told that
            // the build falls short rather than that the name is unknown.
            bool aead = cipher_name == "aes256-gcm@openssh.com" || cipher_name == "aes128-gcm@openssh.com" ||
                        cipher_name == "chacha20-poly1305@openssh.com";
            return keyfile_failure((aead ? "this build cannot decrypt keys encrypted with " : "unknown cipher ") +
                                   std::string(cipher_name.substr(0, 40)) + (aead ? " yet" : ""));
        }
        if (kdf_name != "bcrypt")
            return keyfile_failure("unknown key derivation \"" + std::string(kdf_name.substr(0, 40)) + "\"");
    } else if (kdf_name != "none") {
        // With cipher "none" there is no key to derive, so any derivation other than "none"
        // contradicts the header.
        return keyfile_failure("file format error (key derivation without a cipher)");
    }

    // Serves twice: as the whole answer for an encrypted file without a passphrase, and later as
    // the stated public blob that the private half must match.
    KeyFileResult head;
    head.status = KeyLoadStatus::ok;
    head.key.type = std::string(type);
    head.key.public_blob.assign(pub.begin(), pub.end());
    head.key.encrypted = encrypted;
    head.key.layout = KeyPrivateLayout::openssh;
    if (!passphrase && encrypted)
        return head;  // the comment is inside the encrypted part

    // A copy, because decryption works in place and priv only views the caller's bytes.
    SecretBytes plain(priv.data(), priv.size());
    if (encrypted) {
        WireReader kr(kdf_options);
        std::string_view salt = kr.get_string();
        uint32_t rounds = kr.get_u32();
        // Zero rounds are refused, and so are bytes left over after the salt and the count.
        if (!kr.finished() || rounds == 0)
            return keyfile_failure("file format error (bad key derivation options)");
        // The count is the file's own and sets how long bcrypt_pbkdf runs, so it must be compared
        // with the limit before the derivation starts.
        uint32_t limit = keyfile_work_limits().bcrypt_rounds;
        if (rounds > limit)
            return keyfile_failure("bcrypt round count " + std::to_string(rounds) +
                                   " is above this program's limit of " + std::to_string(limit));
        if (plain.size() % alg->block_size)
            return keyfile_failure("file format error (private part not a whole number of blocks)");
        // Key and IV come from one derivation, key first. For aes256-ctr that is 32 + 16 = 48
        // bytes, and the IV starts at offset 32.
        SecretBytes kiv(alg->key_length + alg->block_size);
        bcrypt_pbkdf(passphrase->data(), passphrase->size(), reinterpret_cast<const uint8_t*>(salt.data()), salt.size(),
                     rounds, kiv.data(), kiv.size());
        if (!decrypt_with(*alg, kiv.data(), kiv.data() + alg->key_length, plain.data(), plain.size()))
            return keyfile_failure("file format error (cannot decrypt)");
    }
    WireReader sr(plain.data(), plain.size());
    // The writer stores the same random word twice. After decryption with a wrong key the two
    // agree only about once in 2^32 times, so a difference in an encrypted file is reported as a
    // wrong passphrase. In an unencrypted file it can only be damage.
    uint32_t check1 = sr.get_u32(), check2 = sr.get_u32();
    std::string_view inner_type = sr.get_string();
    if (!sr.ok() || check1 != check2)
        return encrypted ? keyfile_wrong_passphrase() : keyfile_failure("file format error (check words differ)");
    if (inner_type != type)
        return keyfile_failure("file format error (private key type differs from the public one)");
    // The key's numbers have no overall length in front, so only reading them shows where the
    // comment begins. from_openssh_fields moves cursor and left to that place.
    const uint8_t* cursor = sr.position();
    size_t left = sr.remaining();
    KeyFileResult res = from_openssh_fields(type, &cursor, &left);
    if (res.status != KeyLoadStatus::ok)
        return res;
    WireReader tail(cursor, left);
    std::string_view comment = tail.get_string();
    if (!tail.ok())
        return keyfile_failure("file format error (truncated private part)");
    // The blob in res was rebuilt from the private numbers, so this byte comparison ties the clear
    // public half to the private one. Without it a file could show one key and sign with another.
    if (res.key.public_blob != head.key.public_blob)
        return keyfile_failure("the public and private halves of the key differ");
    res.key.comment = std::string(comment);
    res.key.encrypted = encrypted;
    // The private part was needed for the checks above, but a caller who gave no passphrase gets
    // only the public half, the type and the comment.
    if (!passphrase)
        res.key.private_part.clear();
    return res;
}

// DER key bodies.
constexpr uint8_t kOidRsa[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
constexpr uint8_t kOidDsa[] = {0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01};
constexpr uint8_t kOidEc[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
constexpr uint8_t kOidEd25519[] = {0x2b, 0x65, 0x70};
constexpr uint8_t kOidEd448[] = {0x2b, 0x65, 0x71};
constexpr uint8_t kOidPbes2[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x05, 0x0d};
constexpr uint8_t kOidPbkdf2[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x05, 0x0c};
constexpr uint8_t kOidHmacSha1[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x07};
constexpr uint8_t kOidHmacSha256[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x09};
constexpr uint8_t kOidAes128Cbc[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x02};
constexpr uint8_t kOidAes192Cbc[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x16};
constexpr uint8_t kOidAes256Cbc[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x2a};
constexpr uint8_t kOidDesEde3Cbc[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x03, 0x07};

template <size_t N>
bool is_oid(std::string_view v, const uint8_t (&oid)[N])
{
    // The length is compared first, so memcmp never reads past a shorter view. N is deduced from
    // the array, so a table entry needs no separate length.
    return v.size() == N && std::memcmp(v.data(), oid, N) == 0;
}

// RSAPrivateKey: version, n, e, d, p, q, d mod (p-1), d mod (q-1), qinv.
KeyFileResult rsa_from_der(std::string_view der)
{
    DerReader outer(der);
    DerReader s = outer.enter();
    uint32_t version = s.get_small();
    BigInt n = s.get_integer(), e = s.get_integer(), d = s.get_integer(), p = s.get_integer(), q = s.get_integer();
    // d mod (p-1) and d mod (q-1) have no place in the openssh order, but they must be read to get
    // to qinv behind them.
    s.get_integer();
    s.get_integer();
    BigInt qinv = s.get_integer();
    // Version 0 is the two-prime form. Version 1 marks a key with more primes, which the six
    // numbers passed on could not describe.
    if (!s.ok() || version != 0)
        return keyfile_failure("file format error (bad RSA key structure)");
    // The order changes here: DER has qinv last, openssh has it between d and the primes.
    return from_mpints("ssh-rsa", {&n, &e, &d, &qinv, &p, &q});
}

// DSA key in the PEM form: version, p, q, g, y, x.
KeyFileResult dsa_from_der(std::string_view der)
{
    DerReader outer(der);
    DerReader s = outer.enter();
    uint32_t version = s.get_small();
    BigInt p = s.get_integer(), q = s.get_integer(), g = s.get_integer(), y = s.get_integer(), x = s.get_integer();
    if (!s.ok() || version != 0)
        return keyfile_failure("file format error (bad DSA key structure)");
    // The DER order p, q, g, y, x is already the openssh one.
    return from_mpints("ssh-dss", {&p, &q, &g, &y, &x});
}

// ECPrivateKey (SEC1): version 1, the scalar, then optionally [0] the
// curve and [1] the public point. A PKCS #8 wrapper names the curve
// outside (outer_curve) and may leave both out.
KeyFileResult ec_from_der(std::string_view der, std::string_view outer_curve)
{
    DerReader outer(der);
    DerReader s = outer.enter();
    uint32_t version = s.get_small();
    std::string_view scalar = s.get(DER_OCTET_STRING);
    // Starts from the wrapper's curve and is replaced if the key names its own. It stays empty
    // when neither does, which is reported below as a key without its curve.
    std::string_view curve = outer_curve, point;
    if (s.peek_tag() == 0xa0) {
        DerReader params = s.enter(0xa0);
        curve = params.get(DER_OID);
        // A curve named both inside and outside must be the same. An empty outer_curve means there
        // is no wrapper, so the inner name stands alone.
        if (!params.ok() || (!outer_curve.empty() && curve != outer_curve))
            s.fail();
    }
    if (s.peek_tag() == 0xa1) {
        DerReader pub = s.enter(0xa1);
        std::string_view bits = pub.get(DER_BIT_STRING);
        if (!pub.ok() || bits.empty() || bits[0] != 0)  // no unused bits
            s.fail();
        else
            point = bits.substr(1);
    }
    if (!s.ok() || version != 1)
        return keyfile_failure("file format error (bad EC key structure)");
    const char* type = ecdsa_type_for_oid(curve);
    if (!type)
        return keyfile_failure(curve.empty() ? "file format error (EC key without its curve)"
                                             : "EC key on a curve this build does not know");
    // An empty point means the file stated none. The point is then simply computed from the
    // scalar, with nothing to compare it against.
    return curve_key_from_stated(type, scalar, point);
}

// PrivateKeyInfo: version, AlgorithmIdentifier, OCTET STRING key, ...
KeyFileResult pkcs8_from_der(std::string_view der)
{
    DerReader outer(der);
    DerReader s = outer.enter();
    // Read only to step over it: the version plays no part in what follows, and neither does
    // anything after the OCTET STRING.
    s.get_small();
    DerReader alg = s.enter();
    std::string_view oid = alg.get(DER_OID);
    std::string_view body = s.get(DER_OCTET_STRING);
    if (!s.ok())
        return keyfile_failure("file format error (bad PKCS #8 structure)");
    if (is_oid(oid, kOidRsa))
        return rsa_from_der(body);
    if (is_oid(oid, kOidDsa)) {
        // PKCS #8 keeps p, q and g in the algorithm's parameters, and the body is a lone INTEGER,
        // x.
        DerReader params = alg.enter();
        BigInt p = params.get_integer(), q = params.get_integer(), g = params.get_integer();
        DerReader xr(body);
        BigInt x = xr.get_integer();
        // p is the modulus of the power below, so a zero must be turned away first.
        if (!params.ok() || !xr.ok() || p.is_zero())
            return keyfile_failure("file format error (bad DSA key structure)");
        // The public value is not in the file, so it is computed as y = g^x mod p. With p = 23, g
        // = 2 and x = 5 that gives 32 mod 23 = 9.
        BigInt y = bigint_mod_pow(g, x, p);
        return from_mpints("ssh-dss", {&p, &q, &g, &y, &x});
    }
    if (is_oid(oid, kOidEc)) {
        std::string_view curve = alg.get(DER_OID);
        if (!alg.ok())
            return keyfile_failure("file format error (bad PKCS #8 structure)");
        return ec_from_der(body, curve);
    }
    if (is_oid(oid, kOidEd25519)) {
        // The key is itself an OCTET STRING holding the 32-byte seed.
        DerReader kr(body);
        // So body is 34 bytes for a 32-byte seed: a tag, a length and the seed. No public point is
        // passed on, and the seed alone gives it.
        std::string_view seed = kr.get(DER_OCTET_STRING);
        if (!kr.ok() || seed.size() != 32)
            return keyfile_failure("file format error (bad ed25519 key structure)");
        return curve_key_from_stated("ssh-ed25519", seed, {});
    }
    if (is_oid(oid, kOidEd448))
        return keyfile_failure(cannot_use_yet("ssh-ed448"));
    return keyfile_failure("unknown key type in PKCS #8 file");
}

// EncryptedPrivateKeyInfo with PBES2 (PBKDF2 and a CBC cipher).
KeyFileResult pkcs8_encrypted(std::string_view der, std::string_view pass)
{
    DerReader outer(der);
    DerReader s = outer.enter();
    DerReader alg = s.enter();
    std::string_view scheme = alg.get(DER_OID);
    DerReader params = alg.enter();
    std::string_view encrypted = s.get(DER_OCTET_STRING);
    if (!s.ok() || !alg.ok())
        return keyfile_failure("file format error (bad encrypted PKCS #8 structure)");
    if (!is_oid(scheme, kOidPbes2))
        return keyfile_failure("unknown PKCS #8 encryption scheme");
    // The parameters are two sequences in a fixed order, the derivation and then the cipher.
    // Everything is read first and the readers are checked together further down, before any value
    // is put to use.
    DerReader kdf = params.enter();
    std::string_view kdf_oid = kdf.get(DER_OID);
    DerReader kp = kdf.enter();
    std::string_view salt = kp.get(DER_OCTET_STRING);
    uint32_t iterations = kp.get_small();
    uint32_t key_length = 0;
    // The key length is optional. Zero stands for "not stated" and is accepted below with
    // whichever cipher is named.
    if (kp.peek_tag() == DER_INTEGER)
        key_length = kp.get_small();
    // The hash is optional too, and PBES2 defines HMAC-SHA1 as the default, so a file that leaves
    // it out must be read that way.
    Pbkdf2Hash prf = Pbkdf2Hash::Sha1;
    if (kp.peek_tag() == DER_SEQUENCE) {
        DerReader pa = kp.enter();
        std::string_view prf_oid = pa.get(DER_OID);
        if (is_oid(prf_oid, kOidHmacSha256))
            prf = Pbkdf2Hash::Sha256;
        else if (!is_oid(prf_oid, kOidHmacSha1))
            return keyfile_failure("unknown PBKDF2 hash in PKCS #8 file");
    }
    DerReader enc = params.enter();
    std::string_view cipher_oid = enc.get(DER_OID);
    std::string_view iv = enc.get(DER_OCTET_STRING);
    if (!params.ok() || !kdf.ok() || !kp.ok() || !enc.ok())
        return keyfile_failure("file format error (bad PBES2 parameters)");
    if (!is_oid(kdf_oid, kOidPbkdf2))
        return keyfile_failure("unknown key derivation in PKCS #8 file");
    const CipherAlg* cipher = is_oid(cipher_oid, kOidAes128Cbc)    ? &cipher_aes128_cbc
                              : is_oid(cipher_oid, kOidAes192Cbc)  ? &cipher_aes192_cbc
                              : is_oid(cipher_oid, kOidAes256Cbc)  ? &cipher_aes256_cbc
                              : is_oid(cipher_oid, kOidDesEde3Cbc) ? &cipher_3des_cbc
                                                                   : nullptr;
    if (!cipher)
        return keyfile_failure("unknown cipher in PKCS #8 file");
    // Checked before the derivation because the file picks the count and the work grows with it.
    if (iterations == 0 || iterations > keyfile_work_limits().pbkdf2_iterations)
        return keyfile_failure("PBKDF2 iteration count " + std::to_string(iterations) +
                               " is outside this program's limits");
    // The cipher takes the IV as a bare pointer and reads block_size bytes, so the length has to
    // be settled here. A stated key length must be the cipher's own, for example 32 for AES-256.
    if ((key_length && key_length != cipher->key_length) || iv.size() != cipher->block_size ||
        encrypted.size() % cipher->block_size)
        return keyfile_failure("file format error (bad PBES2 parameters)");
    SecretBytes key(cipher->key_length);
    pbkdf2_hmac(prf, pass.data(), pass.size(), reinterpret_cast<const uint8_t*>(salt.data()), salt.size(), iterations,
                key.data(), key.size());
    SecretBytes plain(encrypted.data(), encrypted.size());
    // The sizes were checked above, so bad padding here points to the passphrase. An empty
    // encrypted part also ends here, as strip_padding refuses it.
    if (!decrypt_with(*cipher, key.data(), reinterpret_cast<const uint8_t*>(iv.data()), plain.data(), plain.size()) ||
        !strip_padding(plain, cipher->block_size))
        return keyfile_wrong_passphrase();
    // The plaintext is an ordinary PrivateKeyInfo, so the unencrypted reader takes over. The
    // result holds its own copies, since plain goes away on return.
    KeyFileResult res = pkcs8_from_der(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
    // A wrong key can still leave valid padding by chance, for instance a last byte of 0x01, and
    // then the DER is what breaks. The test goes by the words "format error", so messages in the
    // DER readers must keep them. Others, such as an unknown key type, pass through unchanged.
    if (res.status != KeyLoadStatus::ok && res.error.find("format error") != std::string::npos)
        return keyfile_wrong_passphrase();
    return res;
}

// Legacy PEM encryption: "DEK-Info: CIPHER,IV-IN-HEX".
KeyFileResult pem_decrypt(const std::string& dek, SecretBytes& body, std::string_view pass)
{
    // Without a comma find gives npos, so name becomes the whole string and the IV stays empty,
    // which the length check below refuses.
    size_t comma = dek.find(',');
    std::string name = dek.substr(0, comma);
    const CipherAlg* cipher = name == "DES-EDE3-CBC"  ? &cipher_3des_cbc
                              : name == "AES-128-CBC" ? &cipher_aes128_cbc
                              : name == "AES-192-CBC" ? &cipher_aes192_cbc
                              : name == "AES-256-CBC" ? &cipher_aes256_cbc
                                                      : nullptr;
    if (!cipher)
        return keyfile_failure("unknown cipher \"" + name.substr(0, 40) + "\"");
    std::string hex = comma == std::string::npos ? "" : dek.substr(comma + 1);
    uint8_t iv[16];
    // Two hex digits for each byte: 32 for AES with its 16-byte block, 16 for 3DES with its 8-byte
    // block. This also keeps the loop inside iv, which has room for the largest block used here.
    if (hex.size() != 2 * cipher->block_size)
        return keyfile_failure("file format error (bad DEK-Info)");
    for (size_t i = 0; i < cipher->block_size; ++i) {
        int hi = hex_digit_value(hex[2 * i]), lo = hex_digit_value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return keyfile_failure("file format error (bad DEK-Info)");
        // For example "A7" gives 10 * 16 + 7 = 167.
        iv[i] = uint8_t(hi * 16 + lo);
    }
    if (body.size() % cipher->block_size)
        return keyfile_failure("file format error (private part not a whole number of blocks)");
    SecretBytes key(cipher->key_length);
    // The IV does double duty in this format: it also salts the derivation of the key from the
    // passphrase.
    pem_md5_derive(pass.data(), pass.size(), iv, key.data(), key.size());
    if (!decrypt_with(*cipher, key.data(), iv, body.data(), body.size()) || !strip_padding(body, cipher->block_size))
        return keyfile_wrong_passphrase();
    // Carries no key, only the news that body now holds the plain DER without its padding.
    KeyFileResult ok;
    ok.status = KeyLoadStatus::ok;
    return ok;
}

// What parse_armour takes from the text. The two header strings stay empty when the file has no
// such headers, and body is held in SecretBytes because it may be an unencrypted key.
struct Armour {
    std::string label;  // "RSA PRIVATE KEY" etc.
    std::string proc_type, dek_info;
    SecretBytes body;
};

// Returns null on success or a constant message. The format is taken line by line: the BEGIN line,
// optional headers, then Base64 up to an END line with the same label. Text after the END line is
// not looked at.
const char* parse_armour(std::string_view text, Armour& a)
{
    size_t pos = 0;
    auto next_line = [&]() -> std::optional<std::string_view> {
        // A last line without a newline is still returned. pos then ends up beyond the text, so
        // the next call reports the end.
        if (pos >= text.size())
            return std::nullopt;
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        return line;
    };
    auto first = next_line();
    // 11 characters of "-----BEGIN " and 5 closing dashes make 16, the least a line can have
    // without the two overlapping. A line of 31 characters leaves 15 for the label, as in "RSA
    // PRIVATE KEY".
    if (!first || first->substr(0, 11) != "-----BEGIN " || first->size() < 16 ||
        first->substr(first->size() - 5) != "-----")
        return "file format error (bad BEGIN line)";
    a.label = std::string(first->substr(11, first->size() - 16));
    std::string end_line = "-----END " + a.label + "-----";
    std::string b64;
    b64.reserve(text.size());  // never reallocated: no stray copies
    bool in_headers = true;
    for (;;) {
        auto line = next_line();
        if (!line) {
            secure_wipe(b64);
            return "file format error (no END line)";
        }
        // Tested before anything else, so the END line is never taken for a header or for Base64.
        if (*line == end_line)
            break;
        if (in_headers) {
            // Base64 has no colon, so ": " tells a header from data. Headers with other names are
            // skipped.
            size_t colon = line->find(": ");
            if (colon != std::string_view::npos) {
                std::string_view name = line->substr(0, colon);
                std::string value(line->substr(colon + 2));
                if (name == "Proc-Type")
                    a.proc_type = value;
                else if (name == "DEK-Info")
                    a.dek_info = value;
                continue;
            }
            // The first line that is not a header ends them for good. If it is the blank separator
            // it is dropped; otherwise it is already Base64 and falls through, which is how files
            // without headers are read.
            in_headers = false;
            if (line->empty())
                continue;
        }
        if (line->size() > kMaxArmourLine) {
            secure_wipe(b64);
            return "file format error (Base64 line too long)";
        }
        b64.append(*line);
    }
    bool ok = base64_decode_append(b64, a.body);
    // The text is the key in another spelling, so it is wiped whether or not it decoded, as on the
    // error returns above.
    secure_wipe(b64);
    return ok ? nullptr : "file format error (bad Base64)";
}

}  // namespace

// The label alone chooses the reader. PEM and PKCS #8 files share the tail of the function, where
// the encrypted flag is set and the private part is dropped if no passphrase was given.
KeyFileResult foreign_keyfile_read(std::string_view contents, const std::string_view* passphrase)
{
    Armour a;
    if (const char* err = parse_armour(contents, a))
        return keyfile_failure(err);
    std::string_view body(reinterpret_cast<const char*>(a.body.data()), a.body.size());
    // This format carries its own encryption header and sets its own flags, so it skips the PEM
    // handling below.
    if (a.label == "OPENSSH PRIVATE KEY")
        return read_openssh(body, passphrase);
    bool rsa = a.label == "RSA PRIVATE KEY", dsa = a.label == "DSA PRIVATE KEY", ec = a.label == "EC PRIVATE KEY";
    bool pkcs8 = a.label == "PRIVATE KEY", pkcs8_enc = a.label == "ENCRYPTED PRIVATE KEY";
    if (!rsa && !dsa && !ec && !pkcs8 && !pkcs8_enc)
        return keyfile_failure("a \"" + a.label.substr(0, 40) + "\" file, which this build cannot read");
    // The label is enough for encrypted PKCS #8; the other formats show it in the Proc-Type
    // header. Past the next block, encrypted implies that passphrase is not null, and the
    // dereferences below rely on that.
    bool encrypted = pkcs8_enc || a.proc_type == "4,ENCRYPTED";
    if (!passphrase && encrypted) {
        // These formats give nothing away before decryption (an EC file
        // not even its curve).
        KeyFileResult res;
        res.status = KeyLoadStatus::ok;
        // Only the RSA and DSA labels name the key type. For EC and PKCS #8 it stays empty until
        // the file is decrypted.
        res.key.type = rsa ? "ssh-rsa" : dsa ? "ssh-dss" : "";
        res.key.encrypted = true;
        res.key.layout = KeyPrivateLayout::openssh;
        return res;
    }
    KeyFileResult res;
    if (pkcs8_enc) {
        // pkcs8_encrypted sorts out wrong passphrases itself, so a format error it returns is
        // about the readable outer structure and must not be reworded here.
        res = pkcs8_encrypted(body, *passphrase);
    } else {
        if (encrypted) {
            // Its failures are returned as they are: a bad DEK-Info line is a fault of the file,
            // not of the passphrase, and must not reach the rewording below.
            KeyFileResult d = pem_decrypt(a.dek_info, a.body, *passphrase);
            if (d.status != KeyLoadStatus::ok)
                return d;
            // pem_decrypt shortened a.body when it took off the padding, so the old view has the
            // wrong length and has to be made again.
            body = std::string_view(reinterpret_cast<const char*>(a.body.data()), a.body.size());
        }
        res = pkcs8 ? pkcs8_from_der(body) : rsa ? rsa_from_der(body) : dsa ? dsa_from_der(body) : ec_from_der(body, {});
        // Decryption with the wrong key usually breaks the padding; when it
        // does not, the structure inside is what fails.
        if (encrypted && res.status != KeyLoadStatus::ok && res.error.find("format error") != std::string::npos)
            return keyfile_wrong_passphrase();
    }
    if (res.status == KeyLoadStatus::ok) {
        // The DER readers do not know how the body was wrapped, so the flag is set here for all of
        // them.
        res.key.encrypted = encrypted;
        if (!passphrase)
            res.key.private_part.clear();
    }
    return res;
}
