// What a callback that throws does: the exception never crosses the C
// library, whose container would be left half-changed; the program ends
// through std::terminate instead, and the container is never seen again.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "kiv.hpp"

namespace {

struct throwing_less {
    bool operator()(int a, int b) const
    {
        if (a == 13 || b == 13)
            throw std::runtime_error("unlucky");
        return a < b;
    }
};

[[noreturn]] void report_terminate()
{
    std::fputs("terminate called\n", stderr);
    std::_Exit(3);
}

class CppTerminate : public ::testing::Test {
protected:
    // The threadsafe style runs the program again for each death test, which
    // a program under qemu-user cannot do: there the child is forked.
    void SetUp() override
    {
#ifdef KIV_TEST_UNDER_QEMU
        GTEST_FLAG_SET(death_test_style, "fast");
#else
        GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
    }
};

TEST_F(CppTerminate, AThrowingComparatorEndsTheProgram)
{
    kiv::ordered_multiset<int, throwing_less> set;
    for (int v : {1, 5, 9})
        set.insert(v);
    EXPECT_EXIT(
        {
            std::set_terminate(&report_terminate);
            set.insert(13);
        },
        ::testing::ExitedWithCode(3), "terminate called");
    EXPECT_EQ(set.size(), 3u); // this process never ran the throwing call
}

TEST_F(CppTerminate, AThrowingThreadBodyEndsTheProgram)
{
    EXPECT_EXIT(
        {
            std::set_terminate(&report_terminate);
            kiv::thread<int> t([]() -> int { throw std::runtime_error("from a thread"); });
            t.join();
        },
        ::testing::ExitedWithCode(3), "terminate called");
}

} // namespace
