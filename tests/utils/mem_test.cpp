/*
 * Exercises the C-style allocation functions at their edges: zero sizes, null pointers, and
 * requests too big to serve. The failure cases run as death tests, since the expected outcome is
 * process exit with code 1 and a message.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "utils/mem.h"

TEST(Mem, ZeroSizedRequestsGiveAUsableBlock)
{
    for (auto [count, size] : {std::pair<size_t, size_t>{0, 8}, {8, 0}, {0, 0}}) {
        unsigned char* p = static_cast<unsigned char*>(mem_alloc(count, size));
        ASSERT_NE(p, nullptr);
        p[0] = 0xAB;  // one byte is there to use
        mem_free(p);
    }
    mem_free(nullptr);
}

TEST(Mem, ReallocKeepsContentsAndAcceptsNone)
{
    char* p = static_cast<char*>(mem_realloc(nullptr, 4, 1));
    // Four bytes include the terminator, so the later string comparison is well defined.
    std::memcpy(p, "abc", 4);
    p = static_cast<char*>(mem_realloc(p, 1000, 4));
    EXPECT_STREQ(p, "abc");
    mem_free(p);
}

using MemDeathTest = testing::Test;

TEST_F(MemDeathTest, OversizedRequestsEndTheProcess)
{
    // 2^31 bytes is one past the limit, whatever the factors.
    EXPECT_EXIT(mem_alloc(size_t(1) << 16, size_t(1) << 15), testing::ExitedWithCode(1), "Out of memory!");
    EXPECT_EXIT(mem_alloc(2147483648u, 1), testing::ExitedWithCode(1), "Out of memory!");
    // Three elements of 2^30 bytes make 3221225472, past the limit though neither factor is.
    EXPECT_EXIT(mem_realloc(nullptr, 3, 1073741824u), testing::ExitedWithCode(1), "Out of memory!");
}

TEST_F(MemDeathTest, FailingNewEndsTheSameWay)
{
    // Exit code 3 is reached if no handler was installed or it returned, so neither can pass for
    // code 1.
    EXPECT_EXIT(
        {
            mem_install_new_handler();
            std::new_handler handler = std::get_new_handler();
            if (handler)
                handler();  // what operator new does when the system refuses
            std::exit(3);
        },
        testing::ExitedWithCode(1), "Out of memory!");
}
