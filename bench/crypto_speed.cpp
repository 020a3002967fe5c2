// Throughput of the SSH ciphers, MACs and hashes over 16 KiB buffers (about
// one full-size packet). Each benchmark reports bytes per second;
// crypto_speed.sh compares the figures with openssl's. With
// VIREO_CRYPTO_PORTABLE set, every hardware path is switched off.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "crypto/cpu_features.h"

#include "crypto/cipher.h"
#include "crypto/hash.h"
#include "crypto/mac.h"

namespace {

constexpr size_t kBuffer = 16384;

void run_cipher(benchmark::State& state, const CipherAlg* alg, bool encrypt)
{
    std::vector<uint8_t> key(alg->key_length, 0x42), iv(alg->block_size, 0x24), data(kBuffer, 0x5A);
    auto ctx = alg->new_context();
    alg->set_key(ctx.get(), key.data(), key.size());
    alg->set_iv(ctx.get(), iv.data(), iv.size());
    auto op = encrypt ? alg->encrypt : alg->decrypt;
    for (auto _ : state) {
        op(ctx.get(), data.data(), data.size());
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBuffer));
}

void run_mac(benchmark::State& state, const MacAlg* alg)
{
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

void run_hash(benchmark::State& state, const HashAlg* alg)
{
    std::vector<uint8_t> data(kBuffer, 0x5A), out(alg->hash_length);
    for (auto _ : state) {
        auto h = alg->init();
        alg->update(h.get(), data.data(), data.size());
        alg->final(std::move(h), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBuffer));
}

const CipherAlg* const ciphers[] = {&cipher_aes128_ctr,   &cipher_aes192_ctr,   &cipher_aes256_ctr, &cipher_aes128_cbc,
                                    &cipher_aes256_cbc,   &cipher_3des_cbc,     &cipher_3des_ctr,   &cipher_des_cbc,
                                    &cipher_blowfish_cbc, &cipher_blowfish_ctr, &cipher_arcfour128, &cipher_arcfour256};
const MacAlg* const macs[] = {&mac_hmac_sha1, &mac_hmac_sha1_96, &mac_hmac_md5, &mac_hmac_sha2_256};
const HashAlg* const hashes[] = {&hash_md5, &hash_sha1, &hash_sha256, &hash_sha512};

int register_all()
{
    if (std::getenv("VIREO_CRYPTO_PORTABLE"))
        cpu_features_allow(0);
    for (const CipherAlg* c : ciphers) {
        benchmark::RegisterBenchmark((std::string("cipher/") + c->name + "/encrypt").c_str(), run_cipher, c, true);
        if (c->is_cbc)
            benchmark::RegisterBenchmark((std::string("cipher/") + c->name + "/decrypt").c_str(), run_cipher, c, false);
    }
    for (const MacAlg* m : macs)
        benchmark::RegisterBenchmark((std::string("mac/") + m->name).c_str(), run_mac, m);
    for (const HashAlg* h : hashes)
        benchmark::RegisterBenchmark((std::string("hash/") + h->display_name).c_str(), run_hash, h);
    return 0;
}

const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
