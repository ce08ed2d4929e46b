// The result codes and the process-wide error hook.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kiv.h"

namespace {

// Each fixture test sets the hook through kiv_set_error_func, and most then pass codes to
// kiv_result and check what the hooks recorded in these two vectors. Hook and vectors outlive a
// single test, so the fixture resets them.
std::vector<int32_t> calls_f;
std::vector<int32_t> calls_g;

void KIV_CALL hook_f(int32_t code) { calls_f.push_back(code); }
void KIV_CALL hook_g(int32_t code) { calls_g.push_back(code); }

class Frame : public ::testing::Test {
protected:
    void SetUp() override
    {
        // WithoutAHookTheCodeIsReturned and the first check in SetReportsThePreviousHook depend on
        // starting with no hook.
        kiv_set_error_func(nullptr, nullptr);
        calls_f.clear();
        calls_g.clear();
    }
    void TearDown() override { kiv_set_error_func(nullptr, nullptr); }
};

TEST(FrameCodes, HaveTheInterfaceValues)
{
    EXPECT_EQ(KIV_ESRCH, 3);
    EXPECT_EQ(KIV_EAGAIN, 11);
    EXPECT_EQ(KIV_EBUSY, 16);
    EXPECT_EQ(KIV_EINVAL, 22);
    EXPECT_EQ(KIV_EDEADLK, 36);
}

TEST_F(Frame, ZeroNeverReachesTheHook)
{
    kiv_set_error_func(hook_f, nullptr);
    EXPECT_EQ(kiv_result(0), 0);
    EXPECT_TRUE(calls_f.empty());
}

TEST_F(Frame, EveryNonZeroCodeReachesTheHookUnchanged)
{
    kiv_set_error_func(hook_f, nullptr);
    // Negative, unnamed and extreme values show that no code is filtered, clamped or remapped.
    const int32_t codes[] = {3, 11, 16, 22, 36, -1, 1, 12345, INT32_MIN, INT32_MAX};
    for (int32_t code : codes)
        EXPECT_EQ(kiv_result(code), code);
    // Comparing whole vectors also checks order and count, so a code reported twice fails.
    EXPECT_EQ(calls_f, std::vector<int32_t>(std::begin(codes), std::end(codes)));
}

TEST_F(Frame, WithoutAHookTheCodeIsReturned)
{
    EXPECT_EQ(kiv_result(22), 22);
    EXPECT_TRUE(calls_f.empty());
}

TEST_F(Frame, SetReportsThePreviousHook)
{
    // Starts non-null, so reading null afterwards proves the call wrote it.
    kiv_error_func previous = hook_g;
    kiv_set_error_func(hook_f, &previous);
    EXPECT_EQ(previous, nullptr);
    kiv_set_error_func(hook_g, &previous);
    EXPECT_EQ(previous, hook_f);
    kiv_result(11);
    EXPECT_TRUE(calls_f.empty());
    // Braces make one element, 11, not eleven zeros.
    EXPECT_EQ(calls_g, std::vector<int32_t>{11});
}

TEST_F(Frame, NullRemovesTheHookAndHandsItBack)
{
    kiv_set_error_func(hook_f, nullptr);
    kiv_error_func previous = nullptr;
    kiv_set_error_func(nullptr, &previous);
    EXPECT_EQ(previous, hook_f);
    EXPECT_EQ(kiv_result(3), 3);
    EXPECT_TRUE(calls_f.empty());
}

TEST_F(Frame, NullPreviousIsAccepted)
{
    kiv_set_error_func(hook_f, nullptr);
    kiv_result(36);
    // The recorded 36 shows that hook_f was installed despite the null second argument.
    EXPECT_EQ(calls_f, std::vector<int32_t>{36});
}

} // namespace
