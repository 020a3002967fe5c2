// Modular exponentiation speed at the sizes key exchange and host-key
// checks use: full 2048-bit exponents, short DH exponents, public-exponent
// RSA verification; and whole operations: an RSA-2048 signature and its
// check, and a group-14 key exchange's two exponentiations.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "crypto/bignum.h"
#include "crypto/bignum_blob.h"
#include "crypto/dh.h"
#include "crypto/dh_groups.h"
#include "crypto/random.h"
#include "crypto/rsa.h"

namespace {

// Timings of two kinds run here under Google Benchmark: bare modular exponentiations on generated
// numbers, and whole RSA and Diffie-Hellman operations. run_mod_pow draws its operands from
// random_number, and the BM_ModPow functions only choose the sizes. The two RSA benchmarks rebuild
// the same key from hex constants through bench_key, while the exchange benchmark opens the random
// pool around its work. Setup stands ahead of each loop over state, so only the loop bodies are
// timed, and each benchmark reports its rate as ops/s.
BigInt random_number(std::mt19937& rng, unsigned bits, bool odd_top)
{
    // Rounds up to whole 32-bit words: 2048 bits take 64 words, 320 take 10 and 17 take 1.
    BigInt v = bigint_new((bits + 31) / 32);
    for (unsigned i = 0; i < bits; ++i)
        bigint_set_bit(v, i, int(rng() & 1));
    // The top bit fixes the length at exactly bits, and bit 0 makes the number odd. Without them a
    // draw may come out shorter or even.
    if (odd_top) {
        bigint_set_bit(v, bits - 1, 1);
        bigint_set_bit(v, 0, 1);
    }
    return v;
}

void run_mod_pow(benchmark::State& state, unsigned mod_bits, unsigned exp_bits)
{
    // The seed is fixed, so each run works on the same operands and figures from different builds
    // can be compared.
    std::mt19937 rng(12345);
    BigInt m = random_number(rng, mod_bits, true);
    // One bit shorter than the modulus, so the base is already reduced: for 2048 bits it stays
    // below 2^2047, while m has bit 2047 set.
    BigInt base = random_number(rng, mod_bits - 1, false);
    BigInt e = random_number(rng, exp_bits, true);
    for (auto _ : state) {
        BigInt r = bigint_mod_pow(base, e, m);
        // Makes the result count as used, so that the compiler cannot drop the exponentiation.
        benchmark::DoNotOptimize(r.words().data());
    }
    // kIsRate divides the count by the elapsed time: 500 iterations in 2 seconds show as 250
    // ops/s.
    state.counters["ops/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ModPow2048Full(benchmark::State& s) { run_mod_pow(s, 2048, 2048); }
void BM_ModPow2048Exp320(benchmark::State& s) { run_mod_pow(s, 2048, 320); }
void BM_ModPow1024Full(benchmark::State& s) { run_mod_pow(s, 1024, 1024); }
// 65537 is 2^16 + 1 and so 17 bits long. Only that length is passed on: the exponent is a random
// odd 17-bit number, which may have more one bits than 65537.
void BM_ModPow2048Exp65537(benchmark::State& s) { run_mod_pow(s, 2048, 17); }
void BM_ModPow4096Full(benchmark::State& s) { run_mod_pow(s, 4096, 4096); }

// A fixed 2048-bit key made once with python3's cryptography module.
const char kKey_n[] = "ae668588eef16b00a1c4a2327428dd6f95e9ee61cf49a51a8cee989d932082fa5924c20814383a7896ee976d36228226"
                      "34c86784ea14e8f045fd010d8b8daeac1087a1addd133fd5fa4a230d43499fe65d9b77d6eeeaedec1d732bc085776db0"
                      "2024cde7d8b34317155b7fc8ebe6e453f15f1659c7a30ea476046758189b9c5fa4fa73b40523e6d76fb503906b3d3293"
                      "b9f660d75a05c15a4c1fe4da9ad139a61d617acd3fd5ce59ddbe133c7d93b80733022854a4229e064704f2ba1d1607e2"
                      "7299b0e90b9d90e3617b00dd46bedaa55b493a9182dea3cb88f84a626c4c9f7df73d63543aeb464dc8d573bb09493903"
                      "8df6da3cffd72e0a644b08f697619be3";
// Hexadecimal like the other key strings: 0x10001 is 65537.
const char kKey_e[] = "10001";
const char kKey_d[] = "21ded76058c79a386d327b2dc1518e6ff575914e7dab97dd2831ce820be8ec872278f91608974303d88c4dec6fef13c7"
                      "c7c884125443eb597ebe3c4e1d244f202bb5abb8d08ec47f123503c9b79fbce64897c11685202b4508132e141dd7abfd"
                      "e0c0451d1a00f6aeacff303a1d56a2518b3724681b5597aa692141d0e236968fcaaac79d7c11f938eea0ceb1e414359c"
                      "7924c463fea6dce3138ba4879d93c06452987099bb9adfcaf7fb3d8a0c8584c54398bcb284c62337ef832cbacc3e8dc6"
                      "fcd47d41756f9960f9bccca729ffe1acb6a4f9ca0941b182d0f96c08fbe7dd11e0770f9f745e2dd8833e12501811c01c"
                      "df5d0128ecef69ff7b83e58c81d7d9d";
const char kKey_p[] = "d7fe3f7057dcd107e421d04f40362cfe3bf0af7b514344ef4edf450a6d778aa07b31334759c8ea84085d390badb57b66"
                      "84e86c49cd2fab8723676f806410246414f9d4d6198be461b52547493ab876b5cfbbc5d98d2e59821dc24ec3f01cf003"
                      "2ec7cacb371722e274e439c649e2dd7aa11da5e1586d8c4d8c1e2022444a53fd";
const char kKey_q[] = "ceb412a13fdf844b48c3afbda71f9b3642f1f379e6c052b45a713751fc34e0944bd90129efef0ddff99e34fee3d43c16"
                      "c6eb8c82860024414bf09d7e68dd75f7798d5049ebc5c0201a1dec5837a641920d87a795a02c4ad6f71cf11ca2c95488"
                      "8272603f8fdd1ac1b648a5a37152e266a9b69972b3a273e6e403b24641f2855f";
const char kKey_iqmp[] =
    "463dd502c10b86d4345d21b77dfc2b75e4ebce91324caa2a5d4ff83a4a61dd88e47d3f5e37d82363f123105661df0c11"
    "e36413630250190550dbe5c8878acc2b7d724926be881255aa1f97a0d4b0908b898e95e0384c79cfc046a774749eb7b9"
    "a4354085855765c5bc11b7322983aade796e097a50908b6ab13b378fb02dfd83";

// Builds the key through the same blob parser that stored keys would use. The public blob follows
// the SSH wire format: the algorithm name, then e, then n.
std::unique_ptr<RsaKey> bench_key()
{
    std::vector<uint8_t> pub, priv;
    blob_put_string(pub, "ssh-rsa");
    blob_put_mpint(pub, *bigint_from_hex(kKey_e));
    blob_put_mpint(pub, *bigint_from_hex(kKey_n));
    // The values carry no labels in the blob, so their order here is what tells them apart.
    for (const char* v : {kKey_d, kKey_p, kKey_q, kKey_iqmp})
        blob_put_mpint(priv, *bigint_from_hex(v));
    return rsa_new_from_blobs(pub.data(), pub.size(), priv.data(), priv.size());
}

// sizeof counts the closing NUL, so 14 bytes are signed. Signing and verifying both use sizeof and
// must go on agreeing on the length.
const uint8_t kData[] = "exchange hash";

void BM_Rsa2048Sign(benchmark::State& state)
{
    auto key = bench_key();
    for (auto _ : state) {
        auto sig = rsa_sign(*key, RsaSignatureHash::Sha256, kData, sizeof kData);
        benchmark::DoNotOptimize(sig.data());
    }
    state.counters["ops/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Rsa2048Verify(benchmark::State& state)
{
    auto key = bench_key();
    // Signed once ahead of the loop, so only the check is timed.
    auto sig = rsa_sign(*key, RsaSignatureHash::Sha256, kData, sizeof kData);
    for (auto _ : state) {
        bool ok = rsa_verify(*key, RsaSignatureHash::Sha256, sig.data(), sig.size(), kData, sizeof kData);
        benchmark::DoNotOptimize(ok);
    }
    state.counters["ops/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Both sides' work of one exchange in group 14 with 512-bit exponents
// (twice a 256-bit key): e, and K from the peer's value.
void BM_DhGroup14Exchange(benchmark::State& state)
{
    // The pool is opened before the first secret exponent is drawn and closed after the last. The
    // library may call this function several times, so each call has to pair the two.
    random_pool_open();
    auto peer = dh_start_fixed(dh_group14_prime, sizeof dh_group14_prime, dh_group_generator, 1);
    BigInt f = bigint_copy(dh_make_public(peer.get(), 512));
    for (auto _ : state) {
        auto ctx = dh_start_fixed(dh_group14_prime, sizeof dh_group14_prime, dh_group_generator, 1);
        // The returned public value is not needed here, but the call must come before
        // dh_shared_secret, which works from the secret held in ctx.
        dh_make_public(ctx.get(), 512);
        auto k = dh_shared_secret(ctx.get(), f);
        benchmark::DoNotOptimize(k->words().data());
    }
    state.counters["ops/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    random_pool_close();
}

BENCHMARK(BM_ModPow2048Full)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModPow2048Exp320)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModPow1024Full)->Unit(benchmark::kMillisecond);
// A 17-bit exponent needs far fewer squarings than a 2048-bit one, hence the finer unit here and
// for the RSA check.
BENCHMARK(BM_ModPow2048Exp65537)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModPow4096Full)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rsa2048Sign)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rsa2048Verify)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DhGroup14Exchange)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
