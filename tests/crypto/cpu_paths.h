// Runs a test once per code path of an algorithm: the portable code with
// every processor feature switched off, and each hardware path on its
// own. A path this processor lacks is skipped, never counted as passed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "crypto/cpu_features.h"

struct CpuPath {
    const char* name;
    uint32_t needs;  // 0: the portable code
};

inline const CpuPath aes_paths[] = {{"portable", 0}, {"aesni", cpu_aesni | cpu_sse41}};
// GHASH, ChaCha20 and Poly1305 use the vector paths whenever these are
// allowed; GCM runs counter mode and GHASH in one pass when AES has its
// instructions too.
inline const CpuPath aead_paths[] = {{"portable", 0},
                                     {"vector", cpu_pclmul | cpu_ssse3},
                                     {"avx2", cpu_pclmul | cpu_ssse3 | cpu_avx2},
                                     {"aesni_pclmul", cpu_aesni | cpu_sse41 | cpu_pclmul | cpu_ssse3}};
inline const CpuPath sha_paths[] = {{"portable", 0}, {"shani", cpu_sha | cpu_sse41 | cpu_ssse3}};

class OnCpuPath : public testing::TestWithParam<CpuPath> {
protected:
    void SetUp() override
    {
        const CpuPath& p = GetParam();
        if (p.needs && !cpu_has(p.needs))
            GTEST_SKIP() << "this processor lacks the instructions of the " << p.name << " path";
        saved_ = cpu_features_allow(p.needs);
        forced_ = true;
    }
    void TearDown() override
    {
        if (forced_)
            cpu_features_allow(saved_);
    }

private:
    uint32_t saved_ = 0;
    bool forced_ = false;
};

inline std::string cpu_path_name(const testing::TestParamInfo<CpuPath>& info) { return info.param.name; }
