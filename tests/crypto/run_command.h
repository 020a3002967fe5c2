// The output of a shell command, for the crypto tests' cross-checks
// against python3 and openssl on the host.
#pragma once

#ifndef _WIN32
#include <cstdio>
#include <string>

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
