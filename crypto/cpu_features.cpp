/*
 * Reads the processor's features through CPUID once and answers queries from that stored result.
 * Each query also applies a mask that can be changed at run time, so a feature can be switched off
 * but one the processor lacks can never be switched on. On processors other than x86 the result is
 * zero.
 */
#include "crypto/cpu_features.h"

#include <atomic>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

uint32_t detect()
{
    uint32_t f = 0;
#if defined(__i386__) || defined(__x86_64__)
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return 0;
    if (d & (1u << 26))
        f |= cpu_sse2;
    if (c & (1u << 9))
        f |= cpu_ssse3;
    if (c & (1u << 19))
        f |= cpu_sse41;
    if (c & (1u << 25))
        f |= cpu_aesni;
    if (c & (1u << 1))
        f |= cpu_pclmul;
    // AVX registers need the system's consent (OSXSAVE, and XCR0 saving
    // the XMM and YMM state).
    bool os_avx = false;
    if ((c & (1u << 27)) && (c & (1u << 28))) {
        unsigned lo, hi;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        // Bits 1 (XMM) and 2 (YMM) must both be set: a value of 7 passes, 3 does not.
        os_avx = (lo & 6) == 6;
    }
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
        if (b & (1u << 29))
            f |= cpu_sha;
        if ((b & (1u << 5)) && os_avx)
            f |= cpu_avx2;
    }
#endif
    return f;
}

std::atomic<uint32_t> allowed{~0u};

}  // namespace

uint32_t cpu_features_detected()
{
    static const uint32_t found = detect();
    return found;
}

bool cpu_has(uint32_t mask)
{
    // Comparing with mask, not with zero, demands every requested bit; an empty mask is therefore
    // true.
    return (cpu_features_detected() & allowed.load(std::memory_order_relaxed) & mask) == mask;
}

uint32_t cpu_features_allow(uint32_t mask) { return allowed.exchange(mask); }
