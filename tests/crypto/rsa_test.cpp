// RSA on a fixed key: known signatures, blob and text formats, private-key
// consistency, SSH-1 operations, and malformed input of every kind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/bignum_blob.h"
#include "crypto/random.h"
#include "crypto/rsa.h"
#include "tests/crypto/rsa_dsa_kat_test.h"
#include "tests/crypto/symmetric_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The result is dereferenced without a check, so this is only for constants known to be valid hex.
BigInt hex(const char* s) { return *bigint_from_hex(s); }

const uint8_t* msg() { return reinterpret_cast<const uint8_t*>(kKatMessage); }
const size_t kMsgLen = sizeof kKatMessage - 1;

// Writes the fields in the SSH order: type name, e, n. The type is a parameter so that a test can
// put a wrong name in front of otherwise good numbers. Nothing is validated here, which lets the
// same helper build malformed keys.
Bytes public_blob(const BigInt& e, const BigInt& n, const char* type = "ssh-rsa")
{
    Bytes b;
    blob_put_string(b, type);
    blob_put_mpint(b, e);
    blob_put_mpint(b, n);
    return b;
}

// The order d, p, q, iqmp is what rsa_new_from_blobs reads. The loop goes over pointers because a
// braced list of BigInt values would have to copy each number.
Bytes private_blob(const BigInt& d, const BigInt& p, const BigInt& q, const BigInt& iqmp)
{
    Bytes b;
    for (const BigInt* v : {&d, &p, &q, &iqmp})
        blob_put_mpint(b, *v);
    return b;
}

// Wraps the raw signature as given, so leading zeros survive and both minimal and full-width forms
// can be built. With "ssh-rsa" and 128 bytes the blob is 4 + 7 + 4 + 128 = 143 bytes.
Bytes sig_blob(const char* type, const Bytes& s)
{
    Bytes b;
    blob_put_string(b, type);
    blob_put_string(b, s.data(), s.size());
    return b;
}

// Loads the key through the blob parser rather than by filling in fields, so its checks run as
// well. The result is null if the parser refuses, hence the ASSERT_TRUE in the callers before they
// dereference it.
std::unique_ptr<RsaKey> kat_key()
{
    Bytes pub = public_blob(hex(kRsaE), hex(kRsaN));
    Bytes priv = private_blob(hex(kRsaD), hex(kRsaP), hex(kRsaQ), hex(kRsaIqmp));
    return rsa_new_from_blobs(pub.data(), pub.size(), priv.data(), priv.size());
}

// Ties a hash to the name that stands in the signature blob and to the reference signature in hex.
// The name and the hash must agree, since verification refuses a blob whose type is not the one
// asked for.
struct HashCase {
    RsaSignatureHash hash;
    const char* name;
    const char* sig;
};
// clang-format off
const HashCase kHashes[] = {
    {RsaSignatureHash::Sha1, "ssh-rsa", kRsaSigSha1},
    {RsaSignatureHash::Sha256, "rsa-sha2-256", kRsaSigSha256},
    {RsaSignatureHash::Sha512, "rsa-sha2-512", kRsaSigSha512},
};
// clang-format on

TEST(Rsa, SignaturesMatchTheReferenceAndVerify)
{
    auto key = kat_key();
    ASSERT_TRUE(key);
    for (const HashCase& c : kHashes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rsa_signature_hash_by_name(c.name), c.hash);
        // PKCS #1 v1.5 signing is deterministic: ours must equal the reference.
        Bytes theirs = unhex(c.sig);
        // The stored constants begin with 0x11, 0x6f and 0x9d, so nothing is removed today. The
        // loop keeps the comparison right if a constant is replaced by one with a leading zero.
        while (!theirs.empty() && theirs[0] == 0)
            theirs.erase(theirs.begin());  // ours is minimal
        Bytes ours = rsa_sign(*key, c.hash, msg(), kMsgLen);
        EXPECT_EQ(ours, sig_blob(c.name, theirs));
        EXPECT_EQ(rsa_sign(*key, c.hash, msg(), kMsgLen), ours);  // and repeats exactly
        EXPECT_TRUE(rsa_verify(*key, c.hash, ours.data(), ours.size(), msg(), kMsgLen));
        Bytes padded = sig_blob(c.name, unhex(c.sig));
        EXPECT_TRUE(rsa_verify(*key, c.hash, padded.data(), padded.size(), msg(), kMsgLen));
        // Dropping the last message byte changes the digest, so a good signature must no longer
        // fit.
        EXPECT_FALSE(rsa_verify(*key, c.hash, ours.data(), ours.size(), msg(), kMsgLen - 1));
    }
    // A name outside the table must give an empty result, not some default hash.
    EXPECT_FALSE(rsa_signature_hash_by_name("rsa-sha2-384"));
}

TEST(Rsa, SignatureWithLeadingZeroIsOneByteShorter)
{
    auto key = kat_key();
    ASSERT_TRUE(key);
    const uint8_t* m = reinterpret_cast<const uint8_t*>(kRsaShortMessage);
    size_t len = sizeof kRsaShortMessage - 1;
    Bytes full = unhex(kRsaShortSig);
    // Guards the fixture: the next check drops exactly one byte, which only makes sense if the
    // constant has the full width of the modulus.
    ASSERT_EQ(full.size(), 128u);
    Bytes ours = rsa_sign(*key, RsaSignatureHash::Sha1, m, len);
    EXPECT_EQ(ours, sig_blob("ssh-rsa", Bytes(full.begin() + 1, full.end())));
    EXPECT_TRUE(rsa_verify(*key, RsaSignatureHash::Sha1, ours.data(), ours.size(), m, len));
    // The verifier has to take the 128-byte form with its zero too, since other signers may send
    // the full width.
    Bytes padded = sig_blob("ssh-rsa", full);
    EXPECT_TRUE(rsa_verify(*key, RsaSignatureHash::Sha1, padded.data(), padded.size(), m, len));
}

TEST(Rsa, MalformedOrWrongSignaturesAreRejected)
{
    auto key = kat_key();
    ASSERT_TRUE(key);
    Bytes good = unhex(kRsaSigSha1);
    BigInt n = hex(kRsaN);
    // One flipped bit in the middle leaves length and framing intact, so only the RSA check itself
    // can refuse it.
    Bytes corrupted = good;
    corrupted[60] ^= 0x10;
    // A zero in front leaves the number unchanged but makes it 129 bytes, so the refusal must come
    // from the length and not from the value.
    Bytes too_long = good;
    too_long.insert(too_long.begin(), 0x00);
    // n has the permitted 128 bytes but is the smallest value out of range, which tests the
    // comparison with the modulus.
    Bytes n_bytes = bigint_to_minimal_bytes(n);
    Bytes trailing = sig_blob("ssh-rsa", good);
    trailing.push_back(0);
    Bytes truncated = sig_blob("ssh-rsa", good);
    // The inner length field still says 128 while only 127 bytes follow.
    truncated.resize(truncated.size() - 1);
    Bytes one = {1};
    // The last entries attack the framing: three bytes cannot hold a four-byte length, and
    // 0xffffffff announces 4294967295 bytes where a single one follows. A length check that adds
    // before comparing could wrap around on the latter.
    const std::vector<Bytes> bad = {
        sig_blob("ssh-rsa", corrupted),     sig_blob("ssh-rsa", too_long),  // longer than the modulus
        sig_blob("ssh-rsa", n_bytes),                                       // not below n
        sig_blob("ssh-rsa", Bytes()),                                       // empty
        sig_blob("ssh-rsa", Bytes(128, 0)),                                 // zero
        sig_blob("ssh-rsa", one),                                           // 1^e = 1: no padding at all
        sig_blob("rsa-sha2-256", good),                                     // type differs from the one asked for
        sig_blob("ssh-rsa2", good),         sig_blob("ssh-rs", good),      trailing, truncated, Bytes(), Bytes{0, 0, 0},
        Bytes{0xff, 0xff, 0xff, 0xff, 's'},
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(rsa_verify(*key, RsaSignatureHash::Sha1, bad[i].data(), bad[i].size(), msg(), kMsgLen));
    }
    // A SHA-256 signature offered under its own name but checked as SHA-512.
    Bytes s256 = sig_blob("rsa-sha2-256", unhex(kRsaSigSha256));
    EXPECT_FALSE(rsa_verify(*key, RsaSignatureHash::Sha512, s256.data(), s256.size(), msg(), kMsgLen));
}

TEST(Rsa, PublicBlobParsingAndFormats)
{
    BigInt e = hex(kRsaE), n = hex(kRsaN);
    Bytes blob = public_blob(e, n);
    auto key = rsa_new_from_public_blob(blob.data(), blob.size());
    ASSERT_TRUE(key);
    EXPECT_FALSE(key->has_private());
    // Exporting must reproduce the input byte for byte, because the fingerprint and any comparison
    // of keys depend on the exact encoding.
    EXPECT_EQ(rsa_export_public_blob(*key), blob);
    EXPECT_EQ(rsa_public_bits(blob.data(), blob.size()), 1024);
    EXPECT_EQ(rsa_cache_text(*key), std::string("0x10001,0x") + kRsaN);
    EXPECT_EQ(rsa_fingerprint(*key), kRsaFingerprint);
    EXPECT_EQ(rsa_ssh1_fingerprint(*key), kRsaSsh1Fingerprint);
    key->comment = "me@host";
    EXPECT_EQ(rsa_ssh1_fingerprint(*key), std::string(kRsaSsh1Fingerprint) + " me@host");
    // A public key cannot sign.
    EXPECT_TRUE(rsa_sign(*key, RsaSignatureHash::Sha1, msg(), kMsgLen).empty());

    Bytes trailing = blob;
    trailing.push_back(0);
    Bytes negative_n = blob;  // drop the zero byte that keeps n positive
    {
        // Rebuilt by hand because blob_put_mpint would add the sign byte. Written as a plain
        // string, n starts with 0xdb, whose high bit makes the mpint negative.
        negative_n.clear();
        blob_put_string(negative_n, "ssh-rsa");
        blob_put_mpint(negative_n, e);
        Bytes nb = bigint_to_minimal_bytes(n);
        blob_put_string(negative_n, nb.data(), nb.size());
    }
    Bytes truncated(blob.begin(), blob.end() - 1);
    // Where a size or range is at fault the numbers are kept odd, so that the parity check cannot
    // hide a missing one: the 128-bit modulus ends in 0xf5, and 2^16400 + 1, n + 2 and n - 2 are
    // odd too.
    const std::vector<Bytes> bad = {
        public_blob(e, n, "ssh-dss"),
        public_blob(e, n, "ssh-rsa1"),
        public_blob(e, bigint_zero()),
        public_blob(e, bigint_sub(n, bigint_one()).value()),                   // even modulus
        public_blob(e, hex("c5a1b2f3e4d5c6b7a8f9e0d1c2b3a4f5")),               // 128 bits: too small
        public_blob(e, bigint_add(bigint_power_of_two(16400), bigint_one())),  // too large
        public_blob(bigint_one(), n),
        public_blob(bigint_from_u32(65536), n),             // even exponent
        public_blob(bigint_add(n, bigint_from_u32(2)), n),  // exponent above n
        // Exponents longer than 64 bits: slow to verify, refused.
        public_blob(bigint_add(bigint_power_of_two(64), bigint_one()), n),
        public_blob(bigint_sub(n, bigint_from_u32(2)).value(), n),
        trailing,
        negative_n,
        truncated,
        Bytes(),
    };
    // The longest exponent allowed.
    Bytes long_e = public_blob(bigint_sub(bigint_power_of_two(64), bigint_one()).value(), n);
    // 2^64 - 1 is odd and exactly 64 bits long, while 2^64 + 1 in the list above needs 65. The
    // pair pins the limit from both sides.
    EXPECT_TRUE(rsa_new_from_public_blob(long_e.data(), long_e.size()));
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(rsa_new_from_public_blob(bad[i].data(), bad[i].size()));
        // The size query must refuse the same blobs as the parser, with -1 rather than a bit count
        // taken from a bad key.
        EXPECT_EQ(rsa_public_bits(bad[i].data(), bad[i].size()), -1);
    }
}

TEST(Rsa, PrivateKeyConsistency)
{
    BigInt e = hex(kRsaE), n = hex(kRsaN), d = hex(kRsaD), p = hex(kRsaP), q = hex(kRsaQ);
    BigInt iqmp = hex(kRsaIqmp);
    Bytes pub = public_blob(e, n);
    auto key = kat_key();
    ASSERT_TRUE(key);
    EXPECT_TRUE(rsa_check_private(*key));
    SecretBytes exported = rsa_export_private_blob(*key);
    EXPECT_EQ(Bytes(exported.begin(), exported.end()), private_blob(d, p, q, iqmp));

    // With this inverse the swapped key is arithmetically sound, so only the order of its primes
    // can get it refused.
    BigInt qinv_q = *bigint_mod_inverse(p, q);  // inverse for swapped primes
    Bytes truncated = private_blob(d, p, q, iqmp);
    truncated.resize(truncated.size() - 3);
    // Each case spoils one relation between the numbers and keeps the others as they were. Adding
    // 2 to d or q keeps them odd, so that a parity test alone would not catch them.
    struct Case {
        const char* what;
        Bytes priv;
    } bad[] = {
        {"ascending primes", private_blob(d, q, p, qinv_q)},
        {"wrong d", private_blob(bigint_add(d, bigint_from_u32(2)), p, q, iqmp)},
        {"wrong iqmp", private_blob(d, p, q, bigint_add(iqmp, bigint_one()))},
        {"p * q != n", private_blob(d, p, bigint_add(q, bigint_from_u32(2)), iqmp)},
        {"zero d", private_blob(bigint_zero(), p, q, iqmp)},
        {"truncated", truncated},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(rsa_new_from_blobs(pub.data(), pub.size(), c.priv.data(), c.priv.size()));
    }

    // OpenSSH order round trip; primes given ascending are put in order.
    size_t need = rsa_openssh_private_blob(*key, nullptr, 0);
    Bytes buf(need);
    // The return value is the size needed even when the buffer is too small, so callers can ask
    // first with a null buffer and then allocate.
    EXPECT_EQ(rsa_openssh_private_blob(*key, buf.data(), 10), need);  // too small: nothing written
    EXPECT_EQ(buf, Bytes(need, 0));
    rsa_openssh_private_blob(*key, buf.data(), buf.size());
    // A stray byte after the key shows that the parser consumes only its own fields: the cursor
    // must stop on 0x42 with one byte left.
    buf.push_back(0x42);
    const uint8_t* cur = buf.data();
    size_t left = buf.size();
    auto back = rsa_new_from_openssh(&cur, &left);
    ASSERT_TRUE(back);
    EXPECT_EQ(left, 1u);
    EXPECT_EQ(*cur, 0x42);
    EXPECT_EQ(rsa_sign(*back, RsaSignatureHash::Sha1, msg(), kMsgLen),
              rsa_sign(*key, RsaSignatureHash::Sha1, msg(), kMsgLen));
    Bytes swapped;
    // OpenSSH order is n, e, d, iqmp, p, q. Here q stands in the place of p, together with the
    // inverse that fits that order, so the loader has to exchange the primes and end up with a
    // matching inverse.
    for (const BigInt* v : {&n, &e, &d, &qinv_q, &q, &p})
        blob_put_mpint(swapped, *v);
    cur = swapped.data();
    left = swapped.size();
    auto fixed = rsa_new_from_openssh(&cur, &left);
    ASSERT_TRUE(fixed);
    EXPECT_EQ(bigint_compare(fixed->p, p), 0);
    EXPECT_EQ(left, 0u);
    // Cuts off the whole last number, q, along with the stray byte. Five complete fields remain,
    // so the failure comes from a missing field and not from a broken one.
    Bytes missing(buf.begin(), buf.begin() + long(need - bigint_mpint_length(q)));
    cur = missing.data();
    left = missing.size();
    EXPECT_FALSE(rsa_new_from_openssh(&cur, &left));
    // On failure the caller's cursor must stay where it was.
    EXPECT_EQ(cur, missing.data());
}

TEST(Rsa, BlindedPrivateOperationIsExact)
{
    auto key = kat_key();
    ASSERT_TRUE(key);
    BigInt input = hex("1234567890abcdef1234567890abcdef");
    auto out = rsa_blinded_private(input, *key);
    ASSERT_TRUE(out);
    // Blinding multiplies the input by a random factor and removes it afterwards, so the result
    // must equal the plain power input^d mod n.
    EXPECT_EQ(bigint_compare(*out, bigint_mod_pow(input, key->private_exponent, key->modulus)), 0);
    EXPECT_FALSE(rsa_blinded_private(key->modulus, *key));  // not below n
    // Without the primes (an SSH-1 key with only d) the plain path agrees.
    RsaKey bare;
    // Only n, e and d are filled in. The primes stay unset, which rules out the shortcut through p
    // and q.
    bare.modulus = bigint_copy(key->modulus);
    bare.exponent = bigint_copy(key->exponent);
    bare.private_exponent = bigint_copy(key->private_exponent);
    auto plain = rsa_blinded_private(input, bare);
    ASSERT_TRUE(plain);
    EXPECT_EQ(bigint_compare(*plain, *out), 0);
}

TEST(RsaSsh1, ReadPublicKeyInBothOrders)
{
    BigInt e = hex(kRsaE), n = hex(kRsaN);
    // The SSH-1 key starts with its bit count as a big-endian 32-bit number: 0x00000400 = 1024.
    Bytes exp_first = {0, 0, 4, 0};
    Bytes mod_first = exp_first;
    // Appends a number in SSH-1 form. The old end is kept as an index because resize may move the
    // storage, so the write pointer is taken only afterwards.
    auto put = [](Bytes& b, const BigInt& v) {
        size_t at = b.size();
        b.resize(at + bigint_ssh1_length(v));
        bigint_ssh1_write(b.data() + at, v);
    };
    put(exp_first, e);
    put(exp_first, n);
    put(mod_first, n);
    put(mod_first, e);
    for (int order : {0, 1}) {
        Bytes& data = order == 0 ? exp_first : mod_first;
        RsaKey key;
        const uint8_t* mod_at = nullptr;
        // The return value is the number of bytes consumed, here the whole buffer. Order 0 reads
        // the exponent first, order 1 the modulus.
        ASSERT_EQ(rsa_read_ssh1_public(data.data(), data.size(), &key, &mod_at, order), int(data.size()));
        EXPECT_EQ(key.bits, 1024u);
        EXPECT_EQ(key.bytes, 128u);
        EXPECT_EQ(bigint_compare(key.modulus, n), 0);
        // mod_at points into the input at the modulus bytes themselves, past their length prefix,
        // so reading 128 bytes from there gives n.
        EXPECT_EQ(bigint_compare(bigint_from_bytes(mod_at, 128), n), 0);
        // One byte short must give -1 in either order. The null argument shows that the modulus
        // position is optional.
        EXPECT_EQ(rsa_read_ssh1_public(data.data(), data.size() - 1, &key, nullptr, order), -1);
    }
    Bytes zero_mod = {0, 0, 4, 0};
    put(zero_mod, e);
    put(zero_mod, bigint_zero());
    RsaKey key;
    EXPECT_EQ(rsa_read_ssh1_public(zero_mod.data(), zero_mod.size(), &key, nullptr, 0), -1);
    // Three bytes do not even hold the bit count.
    EXPECT_EQ(rsa_read_ssh1_public(zero_mod.data(), 3, &key, nullptr, 0), -1);

    auto full = kat_key();
    Bytes blob = rsa_ssh1_key_blob(*full);
    EXPECT_EQ(blob, exp_first);
}

TEST(RsaSsh1, EncryptionPadsAndDecryptionInverts)
{
    // The padding is random, so the pool has to be open before the first encryption.
    random_pool_open();
    auto key = kat_key();
    ASSERT_TRUE(key);
    uint8_t session[32];
    for (int i = 0; i < 32; ++i)
        session[i] = uint8_t(i + 1);
    uint8_t buf[128] = {};
    // The session key goes to the front of a buffer as large as the modulus, because encryption
    // overwrites the whole buffer with the 128-byte result.
    std::memcpy(buf, session, 32);
    ASSERT_TRUE(rsa_ssh1_encrypt(buf, 32, *key));
    auto plain = rsa_ssh1_decrypt(bigint_from_bytes(buf, 128), *key);
    ASSERT_TRUE(plain);
    uint8_t block[128];
    // Decryption returns the padded block as a number, which has lost its leading zero. Writing it
    // out at a fixed 128 bytes restores the positions checked below.
    bigint_to_bytes(*plain, block, 128);
    EXPECT_EQ(block[0], 0x00);
    EXPECT_EQ(block[1], 0x02);
    // The block is 00 02, padding, 00, data. With 32 data bytes the separator sits at 128 - 33 =
    // 95, leaving indices 2 to 94 for 93 padding bytes. A zero among them would be taken for the
    // separator and shift the session key.
    for (int i = 2; i < 128 - 33; ++i)
        EXPECT_NE(block[i], 0) << i;
    EXPECT_EQ(block[128 - 33], 0x00);
    EXPECT_EQ(std::memcmp(block + 128 - 32, session, 32), 0);
    // Fewer than eight padding bytes would fit: refused, buffer untouched.
    uint8_t big[128];
    std::memset(big, 0x77, sizeof big);
    // Three bytes go to the framing, so 118 data bytes leave 128 - 3 - 118 = 7 for padding, one
    // too few. With 117 there are exactly eight.
    EXPECT_FALSE(rsa_ssh1_encrypt(big, 118, *key));
    EXPECT_EQ(big[0], 0x77);
    EXPECT_TRUE(rsa_ssh1_encrypt(big, 117, *key));
    // Holds only the public half, so decryption must fail cleanly instead of computing with an
    // empty exponent.
    RsaKey pub;
    pub.modulus = bigint_copy(key->modulus);
    pub.exponent = bigint_copy(key->exponent);
    pub.bytes = 128;
    EXPECT_FALSE(rsa_ssh1_decrypt(bigint_from_u32(5), pub));
    random_pool_close();
}

}  // namespace
