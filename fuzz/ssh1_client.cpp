// The SSH-1 client after the version exchange, against the tests' harness:
// the first byte picks whether each following piece is one server packet
// (type and payload, framed with padding and a right CRC, in clear) or raw
// bytes for the packet reader. In clear the server's keys, the cipher
// choice and the session key are reached; once encryption starts, framed
// pieces test the reader's CRC and attack checks on garbage.
#include "crypto/crc32.h"
#include "fuzz/fuzz_input.h"
#include "tests/ssh/ssh_fixture.h"

namespace {

std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::string framed(std::string_view type_and_payload)
{
    uint32_t length = uint32_t(type_and_payload.size() + 4);
    std::string body(8 - length % 8, '\0');
    body += type_and_payload;
    body += be32(crc32_plain(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    return be32(length) + body;
}

class FuzzServer : public SshHarness {
public:
    void TestBody() override {}
    void run(FuzzInput& in)
    {
        SetUp();
        bool raw = in.byte() & 1;
        start_client();
        deliver("SSH-1.5-Scripted_1.0\n");
        in.each_piece(
            40000, [&] { return ssh && ssh->socket; },
            [&](std::string_view p) { deliver(raw ? std::string(p) : framed(p)); });
        TearDown();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    FuzzServer server;
    server.run(in);
    return 0;
}
