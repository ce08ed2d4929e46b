// What a callback that throws does: the exception never crosses the C
// library, whose container would be left half-changed; the program ends
// through std::terminate instead, and the container is never seen again.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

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

// Every kind of callback that runs the program's code, each made to throw:
// an exception out of any of them must end the program, never reach the
// caller through the C library. On 64-bit Windows a noexcept callback alone
// let it through whenever its last call was the throwing one.
struct unlucky_hash {
    std::size_t operator()(int v) const
    {
        if (v == 13)
            throw std::runtime_error("unlucky hash");
        return static_cast<std::size_t>(v);
    }
};

struct unlucky_equal {
    bool operator()(int a, int b) const
    {
        if (a == 13 || b == 13)
            throw std::runtime_error("unlucky equality");
        return a == b;
    }
};

struct unlucky_destroy {
    static void destroy(int v)
    {
        if (v == 13)
            throw std::runtime_error("unlucky destroy");
    }
};

struct throwing_callback {
    const char *name;
    void (*run)();
};

const throwing_callback throwing_callbacks[] = {
    {"dict_compare_key",
     [] {
         kiv::ordered_multiset<int, throwing_less> set;
         set.insert(1);
         (void)set.lower_bound(13);
     }},
    {"table_hash",
     [] {
         kiv::hash_set<int, unlucky_hash> set;
         set.insert(13);
     }},
    {"table_equality",
     [] {
         kiv::hash_set<int, kiv::hash<int>, unlucky_equal> set;
         set.insert(13);
         set.insert(13);
     }},
    {"heap_compare",
     [] {
         kiv::priority_queue<int, throwing_less> queue;
         queue.push(1);
         queue.push(13);
     }},
    {"destroy",
     [] {
         kiv::array<int, unlucky_destroy> array;
         array.push_back(13);
         array.clear();
     }},
};

class CppTerminateEach : public CppTerminate, public ::testing::WithParamInterface<throwing_callback> {};

TEST_P(CppTerminateEach, AThrowingCallbackEndsTheProgram)
{
    EXPECT_EXIT(
        {
            std::set_terminate(&report_terminate);
            GetParam().run();
        },
        ::testing::ExitedWithCode(3), "terminate called");
}

INSTANTIATE_TEST_SUITE_P(Callbacks, CppTerminateEach, ::testing::ValuesIn(throwing_callbacks),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
