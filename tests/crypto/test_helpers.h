// Small helpers the crypto test programs share: hex text to bytes, and
// (on the host) the output of a shell command for the cross-checks
// against python3 and openssl.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace crypto_test {

// Pairs of hex digits to bytes; a trailing odd digit is ignored.
inline std::vector<uint8_t> unhex(const std::string& s)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

#ifndef _WIN32
// Everything the command writes to its standard output; empty when it
// cannot be started.
inline std::string run_command(const std::string& cmd)
{
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    pclose(f);
    return out;
}
#endif

}  // namespace crypto_test
