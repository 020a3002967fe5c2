// Processor features the crypto code can use, found with CPUID once. Each
// algorithm with a hardware path asks cpu_has when a context is keyed (or
// a hash started), so the portable code stays the fallback on processors
// without the instructions, and tests and benchmarks can switch a path
// off to measure or check the other.
#pragma once

#include <cstdint>

enum CpuFeature : uint32_t {
    cpu_sse2 = 1u << 0,
    cpu_ssse3 = 1u << 1,
    cpu_sse41 = 1u << 2,
    cpu_aesni = 1u << 3,
    cpu_pclmul = 1u << 4,
    cpu_sha = 1u << 5,
    cpu_avx2 = 1u << 6,
};

// What the processor offers (and the system lets us use).
uint32_t cpu_features_detected();
// Whether every feature in mask is offered and allowed.
bool cpu_has(uint32_t mask);
// Allows only the features in mask from now on (all: ~0u); returns the
// previous mask. For tests and benchmarks.
uint32_t cpu_features_allow(uint32_t mask);
