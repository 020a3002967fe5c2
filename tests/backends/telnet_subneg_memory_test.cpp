// A server that never ends its subnegotiation must not make the client
// hold ever more memory: the largest single allocation made while a
// megabyte of subnegotiation body arrives stays far below that size.
//
// The global allocation functions of this test program are replaced by
// ones that forward to malloc and, while a probe is active, note the
// largest request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "backends/telnet.h"
#include "tests/backends/telnet_peer.h"

namespace {
bool probing = false;
size_t largest_request = 0;

void* allocate(size_t n)
{
    if (probing && n > largest_request)
        largest_request = n;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

TEST(TelnetSubnegotiationMemory, EndlessSubnegotiationStaysBounded)
{
    enum { IAC = 255, DO = 253, SB = 250, SE = 240, TTYPE = 24 };
    ScriptedPeer p(&telnet_backend);
    ASSERT_EQ(p.open(), nullptr);
    p.server(bytes({IAC, DO, TTYPE, IAC, SB, TTYPE, 1}));
    const std::string block(4096, 'q');
    largest_request = 0;
    probing = true;
    for (int i = 0; i < 256; ++i)
        p.server(block);
    probing = false;
    EXPECT_GE(largest_request, size_t(1024));       // the probe saw the buffer grow
    EXPECT_LT(largest_request, size_t(64 * 1024));  // a megabyte arrived
    p.server(bytes({IAC, SE}) + "ok");
    EXPECT_EQ(p.fe.output, "ok");
}

}  // namespace
