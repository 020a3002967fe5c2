// Throughput of the SSH ciphers, MACs and hashes over 16 KiB buffers (about
// one full-size packet). Each benchmark reports bytes per second;
// crypto_speed.sh compares the figures with openssl's. With
// VIREO_CRYPTO_PORTABLE set, every hardware path is switched off.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "crypto/chacha20.h"
#include "crypto/cpu_features.h"
#include "crypto/cipher.h"
#include "crypto/gcm.h"
#include "crypto/hash.h"
#include "crypto/mac.h"

namespace {

// Each run_ function times one kind of primitive on a buffer of this size, with keys and data of
// fixed filler bytes. The algorithms come from tables of descriptors, and register_all turns each
// entry into a named benchmark while static objects are initialized, before main runs. Cipher, MAC
// and AEAD contexts are created and keyed ahead of the loop, whereas hashes start afresh in each
// pass.
constexpr size_t kBuffer = 16384;

void run_cipher(benchmark::State& state, const CipherAlg* alg, bool encrypt)
{
    std::vector<uint8_t> key(alg->key_length, 0x42), iv(alg->block_size, 0x24), data(kBuffer, 0x5A);
    auto ctx = alg->new_context();
    alg->set_key(ctx.get(), key.data(), key.size());
    alg->set_iv(ctx.get(), iv.data(), iv.size());
    // Chosen before the loop, so the timed part holds no branch on the direction.
    auto op = encrypt ? alg->encrypt : alg->decrypt;
    for (auto _ : state) {
        // Works in place and sets no new IV, so each pass takes the previous output as its input.
        op(ctx.get(), data.data(), data.size());
        benchmark::DoNotOptimize(data.data());
        // Makes the compiler treat the buffer as read, so the writes to it are kept.
        benchmark::ClobberMemory();
    }
    // Widened to 64 bits because 131072 passes of 16384 bytes already reach 2^31.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBuffer));
}

void run_mac(benchmark::State& state, const MacAlg* alg)
{
    // The extra mac_length bytes leave room for the tag behind the message, since generate gets no
    // separate output buffer. They are not counted as throughput.
    std::vector<uint8_t> key(alg->key_length, 0x42), data(kBuffer + alg->mac_length, 0x5A);
    auto ctx = alg->new_context();
    alg->set_key(ctx.get(), key.data(), key.size());
    uint32_t seq = 0;
    for (auto _ : state) {
        alg->generate(ctx.get(), data.data(), kBuffer, seq++);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBuffer));
}

// An authenticated cipher sealing one 16 KiB packet after another.
void run_aead(benchmark::State& state, const CipherAlg* alg)
{
    std::vector<uint8_t> key(alg->key_length, 0x42), iv(alg->aead->iv_length, 0x24),
        data(kBuffer + alg->aead->tag_length, 0x5A);
    auto ctx = alg->new_context();
    alg->set_key(ctx.get(), key.data(), key.size());
    alg->set_iv(ctx.get(), iv.data(), iv.size());
    uint32_t seq = 0;
    for (auto _ : state) {
        // A new sequence number for each packet, as on a real connection; the unsigned counter
        // simply wraps at 2^32.
        alg->aead->seal(ctx.get(), data.data(), kBuffer, seq++);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBuffer));
}

// The primitives under the authenticated ciphers, alone.
void run_chacha20(benchmark::State& state)
{
    std::vector<uint8_t> key(32, 0x42), nonce(12, 0x24), data(kBuffer, 0x5A);
    ChaCha20Key k;
    chacha20_load_key(k, key.data());
    for (auto _ : state) {
        // Key and nonce repeat in each pass, which would be wrong for real traffic but does not
        // matter for timing.
        chacha20_xor(k, nonce.data(), 1, data.data(), data.size());
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBuffer));
}

void run_poly1305(benchmark::State& state)
{
    std::vector<uint8_t> key(32, 0x42), data(kBuffer, 0x5A);
    uint8_t tag[16];
    for (auto _ : state) {
        // The one-shot call takes the raw key, so key setup is part of the time, unlike in the
        // ChaCha20 and GHASH runs.
        poly1305_oneshot(key.data(), data.data(), data.size(), tag);
        benchmark::DoNotOptimize(tag);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBuffer));
}

void run_ghash(benchmark::State& state)
{
    std::vector<uint8_t> h(16, 0x42), data(kBuffer, 0x5A);
    GhashKey key;
    ghash_load_key(key, h.data());
    // Never reset between passes, so each update continues from the last and none can be skipped.
    uint64_t y[2] = {0, 0};
    for (auto _ : state) {
        ghash_update(key, y, data.data(), data.size());
        benchmark::DoNotOptimize(y);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBuffer));
}

void run_hash(benchmark::State& state, const HashAlg* alg)
{
    std::vector<uint8_t> data(kBuffer, 0x5A), out(alg->hash_length);
    for (auto _ : state) {
        auto h = alg->init();
        alg->update(h.get(), data.data(), data.size());
        // final takes ownership of the state, so each pass needs a new one and its setup is timed
        // too.
        alg->final(std::move(h), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBuffer));
}

const CipherAlg* const ciphers[] = {&cipher_aes128_ctr,   &cipher_aes192_ctr,   &cipher_aes256_ctr, &cipher_aes128_cbc,
                                    &cipher_aes256_cbc,   &cipher_3des_cbc,     &cipher_3des_ctr,   &cipher_des_cbc,
                                    &cipher_blowfish_cbc, &cipher_blowfish_ctr, &cipher_arcfour128, &cipher_arcfour256};
// Kept apart from ciphers because run_aead reads alg->aead, which must be set for each entry here.
const CipherAlg* const aeads[] = {&cipher_chacha20_poly1305, &cipher_aes128_gcm, &cipher_aes256_gcm};
const MacAlg* const macs[] = {&mac_hmac_sha1, &mac_hmac_sha1_96, &mac_hmac_md5, &mac_hmac_sha2_256, &mac_hmac_sha2_512};
const HashAlg* const hashes[] = {&hash_md5, &hash_sha1, &hash_sha256, &hash_sha512};

int register_all()
{
    // Only the variable's presence counts, so a value of 0 also selects the portable code. This
    // happens before any context exists.
    if (std::getenv("VIREO_CRYPTO_PORTABLE"))
        cpu_features_allow(0);
    for (const CipherAlg* c : ciphers) {
        benchmark::RegisterBenchmark((std::string("cipher/") + c->name + "/encrypt").c_str(), run_cipher, c, true);
        // CBC encryption must chain block by block, while decryption can handle blocks in
        // parallel, so the two speeds differ. In CTR and arcfour both directions do the same work.
        if (c->is_cbc)
            benchmark::RegisterBenchmark((std::string("cipher/") + c->name + "/decrypt").c_str(), run_cipher, c, false);
    }
    for (const CipherAlg* c : aeads)
        benchmark::RegisterBenchmark((std::string("aead/") + c->name).c_str(), run_aead, c);
    benchmark::RegisterBenchmark("primitive/chacha20", run_chacha20);
    benchmark::RegisterBenchmark("primitive/poly1305", run_poly1305);
    benchmark::RegisterBenchmark("primitive/ghash", run_ghash);
    for (const MacAlg* m : macs)
        benchmark::RegisterBenchmark((std::string("mac/") + m->name).c_str(), run_mac, m);
    for (const HashAlg* h : hashes)
        benchmark::RegisterBenchmark((std::string("hash/") + h->display_name).c_str(), run_hash, h);
    return 0;
}

// Exists only for its initializer, which must run before main. The descriptors' names are read at
// that point, so they have to be constant-initialized.
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
