// The SSH-2 client after the version exchange, against the scripted server
// of the tests: the first byte picks how far the script takes the
// connection (version only, key exchange begun, keys in force, session
// open) and the second which key exchange the server agrees to (so that
// each method's reply is read); then each piece of the input is one
// server packet (its type and body), encrypted once keys are in force.
#include <iterator>

#include "fuzz/fuzz_input.h"
#include "tests/ssh/ssh_fixture.h"

namespace {

const char* const kKexNames[] = {
    "diffie-hellman-group14-sha256",     "diffie-hellman-group-exchange-sha256",
    "curve25519-sha256",                 "ecdh-sha2-nistp256",
    "ecdh-sha2-nistp384",                "ecdh-sha2-nistp521",
    "sntrup761x25519-sha512@openssh.com", "mlkem768x25519-sha256",
};

// Past the key exchange the method no longer matters, and a big-group
// exchange would take most of each input's run.
ServerOffer quick_offer()
{
    ServerOffer o;
    o.kex = "curve25519-sha256";
    return o;
}

class FuzzServer : public SshHarness {
public:
    void TestBody() override {}
    void run(FuzzInput& in)
    {
        SetUp();
        int stage = in.byte() % 4;
        ServerOffer o;
        o.kex = kKexNames[in.byte() % std::size(kKexNames)];
        switch (stage) {
        case 0:
            start_client();
            deliver(server_version + "\r\n");
            break;
        case 1:
            begin_kex(o);
            break;
        case 2:
            o = quick_offer();
            begin_kex(o);
            finish_kex(o);
            break;
        default:
            open_session(quick_offer());
            break;
        }
        in.each_piece(
            40000, [&] { return ssh && ssh->socket; },
            [&](std::string_view p) {
                SshPacketPtr pkt = packet(uint8_t(p[0]));
                pkt->put_data(p.data() + 1, p.size() - 1);
                send(std::move(pkt));
                while (client_packet()) {
                }
            });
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
