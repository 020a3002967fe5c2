// Times our deflate and inflate on a file, in 32 KiB packets as the SSH
// transport feeds them (one stream, a flush point per packet):
//   bench_zlib_speed FILE [FRAMED]
// FRAMED is another encoder's stream of the same file, each packet's
// output as a 4-byte big-endian length and its bytes; our inflate reads it
// too. Prints "name MB/s ratio" lines (ratio: deflated / plain size).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "crypto/zlib.h"

namespace {
std::vector<uint8_t> read_file(const char* path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}
double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}
constexpr size_t kPacket = 32768;
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [FRAMED]\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> plain = read_file(argv[1]);
    const double mb = double(plain.size()) / 1e6;

    std::vector<std::vector<uint8_t>> packets;
    size_t packed = 0;
    {
        ZlibCompressor z;
        SecretBytes out;
        auto t = std::chrono::steady_clock::now();
        for (size_t at = 0; at < plain.size(); at += kPacket) {
            size_t n = plain.size() - at < kPacket ? plain.size() - at : kPacket;
            z.compress(plain.data() + at, n, &out);
            packets.emplace_back(out.begin(), out.end());
            packed += out.size();
        }
        double s = seconds_since(t);
        std::printf("ours-deflate %.1f %.3f\n", mb / s, double(packed) / double(plain.size()));
    }
    auto inflate_all = [&](const char* name, const std::vector<std::vector<uint8_t>>& stream, size_t size) {
        ZlibDecoder d;
        SecretBytes out;
        size_t got = 0;
        bool same = true;
        auto t = std::chrono::steady_clock::now();
        for (const auto& p : stream) {
            if (d.decompress(p.data(), p.size(), 1 << 20, &out) != InflateResult::ok)
                return false;
            same = same && got + out.size() <= plain.size() &&
                   std::equal(out.begin(), out.end(), plain.begin() + long(got));
            got += out.size();
        }
        double s = seconds_since(t);
        if (!same || got != plain.size())
            return false;
        std::printf("%s %.1f %.3f\n", name, mb / s, double(size) / double(plain.size()));
        return true;
    };
    if (!inflate_all("ours-inflate-own", packets, packed)) {
        std::fprintf(stderr, "our own stream did not inflate back\n");
        return 1;
    }
    if (argc > 2) {
        std::vector<uint8_t> framed = read_file(argv[2]);
        std::vector<std::vector<uint8_t>> theirs;
        size_t size = 0;
        for (size_t at = 0; at + 4 <= framed.size();) {
            size_t n = size_t(framed[at]) << 24 | size_t(framed[at + 1]) << 16 | size_t(framed[at + 2]) << 8 |
                       framed[at + 3];
            at += 4;
            theirs.emplace_back(framed.begin() + long(at), framed.begin() + long(at + n));
            at += n;
            size += n;
        }
        if (!inflate_all("ours-inflate-theirs", theirs, size)) {
            std::fprintf(stderr, "the other stream did not inflate to the file\n");
            return 1;
        }
    }
    return 0;
}
