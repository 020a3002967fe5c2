// Modular exponentiation speed at the sizes key exchange and host-key
// checks use: full 2048-bit exponents (a group-14 shared secret), short
// DH exponents, and public-exponent RSA verification.
#include <benchmark/benchmark.h>

#include <random>

#include "crypto/bignum.h"

namespace {

BigInt random_number(std::mt19937& rng, unsigned bits, bool odd_top)
{
    BigInt v = bigint_new((bits + 31) / 32);
    for (unsigned i = 0; i < bits; ++i)
        bigint_set_bit(v, i, int(rng() & 1));
    if (odd_top) {
        bigint_set_bit(v, bits - 1, 1);
        bigint_set_bit(v, 0, 1);
    }
    return v;
}

void run_mod_pow(benchmark::State& state, unsigned mod_bits, unsigned exp_bits)
{
    std::mt19937 rng(12345);
    BigInt m = random_number(rng, mod_bits, true);
    BigInt base = random_number(rng, mod_bits - 1, false);
    BigInt e = random_number(rng, exp_bits, true);
    for (auto _ : state) {
        BigInt r = bigint_mod_pow(base, e, m);
        benchmark::DoNotOptimize(r.words().data());
    }
    state.counters["ops/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ModPow2048Full(benchmark::State& s) { run_mod_pow(s, 2048, 2048); }
void BM_ModPow2048Exp320(benchmark::State& s) { run_mod_pow(s, 2048, 320); }
void BM_ModPow1024Full(benchmark::State& s) { run_mod_pow(s, 1024, 1024); }
void BM_ModPow2048Exp65537(benchmark::State& s) { run_mod_pow(s, 2048, 17); }
void BM_ModPow4096Full(benchmark::State& s) { run_mod_pow(s, 4096, 4096); }

BENCHMARK(BM_ModPow2048Full)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModPow2048Exp320)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModPow1024Full)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModPow2048Exp65537)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModPow4096Full)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
