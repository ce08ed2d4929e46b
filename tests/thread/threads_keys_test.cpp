// Thread-local keys and the thread-end pass, through the shared library,
// on threads the library started and on threads made with the platform's
// own calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "threads_support.h"

namespace {

using threads_test::as_ptr;
using threads_test::hook_call;
using threads_test::hook_log;
using threads_test::latch;

// What a destructor saw: which key's destructor it was, its argument, the
// value under its own key while it ran, and the thread it ran on.
struct destructor_call {
    int which;
    void *value;
    void *own_value;
    kiv_thread thread;
};

std::mutex log_lock;
std::vector<destructor_call> log_calls;
kiv_key logged_keys[2];
// When set, the first call of destructor 0 stores this under the key given.
std::atomic<void *> store_from_destructor{nullptr};
kiv_key store_under = 0;

void log_call(int which, void *value)
{
    std::lock_guard<std::mutex> guard(log_lock);
    log_calls.push_back({which, value, kiv_key_get(logged_keys[which]), kiv_thread_self()});
}

void KIV_CALL destructor0(void *value)
{
    log_call(0, value);
    if (void *store = store_from_destructor.exchange(nullptr))
        kiv_key_set(store_under, store);
}

void KIV_CALL destructor1(void *value)
{
    log_call(1, value);
}

std::vector<destructor_call> logged()
{
    std::lock_guard<std::mutex> guard(log_lock);
    return log_calls;
}

enum class starter { library, platform };

const char *starter_name(const ::testing::TestParamInfo<starter> &info)
{
    return info.param == starter::library ? "library" : "platform";
}

// Runs fn on a thread of the given kind and returns once that thread's end
// has been dealt with: for a library thread, once the pass has reached a
// key created after every key of the test; for a platform thread, once it
// has ended completely.
bool run_on(starter kind, std::function<void()> fn, kiv_thread *id = nullptr)
{
    std::atomic<kiv_thread> self{0};
    auto body = [&] {
        self.store(kiv_thread_self());
        fn();
    };
    bool ended;
    if (kind == starter::platform) {
        ended = threads_test::run_on_platform_thread(body);
    } else {
        threads_test::kiv_threads threads;
        ended = threads.start(body) != 0 && threads.wait_all();
    }
    if (id != nullptr)
        *id = self.load();
    return ended;
}

class Keys : public ::testing::TestWithParam<starter> {
protected:
    void SetUp() override
    {
        hook_log::install();
        std::lock_guard<std::mutex> guard(log_lock);
        log_calls.clear();
        store_from_destructor = nullptr;
    }
    void TearDown() override
    {
        EXPECT_TRUE(hook_log::taken().empty());
        hook_log::remove();
    }
    void make_keys(kiv_key_destructor d0, kiv_key_destructor d1)
    {
        ASSERT_EQ(kiv_key_create(&logged_keys[0], d0), 0);
        ASSERT_EQ(kiv_key_create(&logged_keys[1], d1), 0);
    }
    void delete_keys()
    {
        EXPECT_EQ(kiv_key_delete(logged_keys[0]), 0);
        EXPECT_EQ(kiv_key_delete(logged_keys[1]), 0);
    }
};

INSTANTIATE_TEST_SUITE_P(Both, Keys, ::testing::Values(starter::library, starter::platform),
                         starter_name);

TEST_P(Keys, ValuesArePerThreadAndStartNull)
{
    make_keys(nullptr, destructor1);
    kiv_key key = logged_keys[0];
    EXPECT_EQ(kiv_key_get(key), nullptr);
    ASSERT_EQ(kiv_key_set(key, as_ptr(1)), 0);
    EXPECT_EQ(kiv_key_get(key), as_ptr(1));
    void *seen_first = as_ptr(99);
    void *seen_after_set = nullptr;
    ASSERT_TRUE(run_on(GetParam(), [&] {
        seen_first = kiv_key_get(key);
        kiv_key_set(key, as_ptr(2));
        seen_after_set = kiv_key_get(key);
    }));
    EXPECT_EQ(seen_first, nullptr);
    EXPECT_EQ(seen_after_set, as_ptr(2));
    EXPECT_EQ(kiv_key_get(key), as_ptr(1));
    ASSERT_EQ(kiv_key_set(key, nullptr), 0);
    EXPECT_EQ(kiv_key_get(key), nullptr);
    // A key without a destructor is left alone at the thread's end.
    EXPECT_TRUE(logged().empty());
    delete_keys();
}

TEST_P(Keys, DestructorRunsOnceOnTheEndingThreadWithTheValueAlreadyNull)
{
    make_keys(destructor0, destructor1);
    kiv_thread thread = 0;
    ASSERT_TRUE(run_on(GetParam(), [&] { kiv_key_set(logged_keys[0], as_ptr(10)); }, &thread));
    std::vector<destructor_call> calls = logged();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].which, 0);
    EXPECT_EQ(calls[0].value, as_ptr(10));
    EXPECT_EQ(calls[0].own_value, nullptr);
    EXPECT_EQ(calls[0].thread, thread);
    delete_keys();
}

// The order of the walk is that of the key registry, which only a fresh
// library shows plainly; threads_unload.cpp checks it.

// A destructor that stores a new value under its own key, which the walk has
// passed: the value stays and the destructor is not called again.
TEST_P(Keys, AValueADestructorStoresUnderItsOwnKeyIsNotDestroyed)
{
    make_keys(destructor0, destructor1);
    store_under = logged_keys[0];
    store_from_destructor = as_ptr(31);
    ASSERT_TRUE(run_on(GetParam(), [&] { kiv_key_set(logged_keys[0], as_ptr(30)); }));
    std::vector<destructor_call> calls = logged();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].which, 0);
    EXPECT_EQ(calls[0].value, as_ptr(30));
    delete_keys();
}

void KIV_CALL delete_own_key(void *value)
{
    log_call(0, value);
    kiv_key_delete(logged_keys[0]);
}

// A destructor must not delete keys, but one that deletes its own must not
// make the walk read the record it has just freed, nor stop it: the other
// key's value is destroyed too.
TEST_P(Keys, ADestructorThatDeletesItsOwnKeyLeavesTheWalkGoing)
{
    make_keys(delete_own_key, destructor1);
    ASSERT_TRUE(run_on(GetParam(), [&] {
        kiv_key_set(logged_keys[0], as_ptr(60));
        kiv_key_set(logged_keys[1], as_ptr(61));
    }));
    std::vector<destructor_call> calls = logged();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].value, calls[0].which == 0 ? as_ptr(60) : as_ptr(61));
    EXPECT_EQ(calls[1].value, calls[1].which == 0 ? as_ptr(60) : as_ptr(61));
    EXPECT_NE(calls[0].which, calls[1].which);
    EXPECT_EQ(kiv_key_delete(logged_keys[1]), 0);
}

TEST_P(Keys, NothingIsDestroyedForNullValuesOrDeletedKeys)
{
    enum class held { never_set, set_null, reset_to_null, deleted_while_held };
    for (held how : {held::never_set, held::set_null, held::reset_to_null, held::deleted_while_held}) {
        SCOPED_TRACE(static_cast<int>(how));
        make_keys(destructor0, destructor1);
        latch stored, deleted;
        std::thread deleter;
        if (how == held::deleted_while_held) {
            deleter = std::thread([&] {
                if (stored.wait()) {
                    EXPECT_EQ(kiv_key_delete(logged_keys[0]), 0);
                }
                deleted.open();
            });
        }
        ASSERT_TRUE(run_on(GetParam(), [&] {
            switch (how) {
            case held::never_set:
                break;
            case held::set_null:
                kiv_key_set(logged_keys[0], nullptr);
                break;
            case held::reset_to_null:
                kiv_key_set(logged_keys[0], as_ptr(40));
                kiv_key_set(logged_keys[0], nullptr);
                break;
            case held::deleted_while_held:
                kiv_key_set(logged_keys[0], as_ptr(41));
                stored.open();
                deleted.wait();
                break;
            }
        }));
        if (deleter.joinable())
            deleter.join();
        EXPECT_TRUE(logged().empty());
        if (how != held::deleted_while_held) {
            EXPECT_EQ(kiv_key_delete(logged_keys[0]), 0);
        }
        EXPECT_EQ(kiv_key_delete(logged_keys[1]), 0);
    }
}

TEST(KeyIndices, ANewKeyReadsNullInEveryThreadEvenWhereItsIndexWasUsed)
{
    kiv_key old_key = 0;
    ASSERT_EQ(kiv_key_create(&old_key, nullptr), 0);
    ASSERT_EQ(kiv_key_set(old_key, as_ptr(50)), 0);
    latch stored, reused, checked;
    void *seen_by_other = as_ptr(99);
    std::thread other([&] {
        kiv_key_set(old_key, as_ptr(51));
        stored.open();
        if (reused.wait())
            seen_by_other = kiv_key_get(old_key);
        checked.open();
    });
    ASSERT_TRUE(stored.wait());
    ASSERT_EQ(kiv_key_delete(old_key), 0);
    // Find the index again among new keys (the platform hands out the lowest
    // free one, but need not).
    std::vector<kiv_key> extra;
    kiv_key key = 0;
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(kiv_key_create(&key, nullptr), 0);
        if (key == old_key)
            break;
        extra.push_back(key);
    }
    ASSERT_EQ(key, old_key);
    EXPECT_EQ(kiv_key_get(key), nullptr);
    reused.open();
    ASSERT_TRUE(checked.wait());
    other.join();
    EXPECT_EQ(seen_by_other, nullptr);
    EXPECT_EQ(kiv_key_delete(key), 0);
    for (kiv_key k : extra)
        EXPECT_EQ(kiv_key_delete(k), 0);
}

TEST(KeyIndices, TheLastFreeIndexGoneCreateReports11AndWritesNothing)
{
    hook_log::install();
    std::vector<kiv_key> keys;
    int32_t code = 0;
    kiv_key key = 0;
    while (keys.size() < 5000) {
        key = 0xDEADBEEF;
        code = kiv_key_create(&key, nullptr);
        if (code != 0)
            break;
        keys.push_back(key);
    }
    EXPECT_EQ(code, KIV_EAGAIN);
    EXPECT_EQ(key, 0xDEADBEEFu);
    EXPECT_EQ(kiv_key_create(&key, destructor0), KIV_EAGAIN);
    EXPECT_EQ(key, 0xDEADBEEFu);
    kiv_thread self = kiv_thread_self();
    EXPECT_EQ(hook_log::taken(), (std::vector<hook_call>{{KIV_EAGAIN, self}, {KIV_EAGAIN, self}}));
#ifndef _WIN32
    // At least 1024 indices, less the few the process may hold already.
    EXPECT_GE(keys.size(), 1000u);
#endif
    for (kiv_key k : keys)
        EXPECT_EQ(kiv_key_delete(k), 0);
    ASSERT_EQ(kiv_key_create(&key, destructor0), 0);
    EXPECT_EQ(kiv_key_delete(key), 0);
    EXPECT_TRUE(hook_log::taken().empty());
    hook_log::remove();
}

TEST(KeyIndices, TheErrorsThePlatformReportsAre22ThroughTheHook)
{
    hook_log::install();
    kiv_key key = 0;
    ASSERT_EQ(kiv_key_create(&key, destructor0), 0);
    ASSERT_EQ(kiv_key_delete(key), 0);
    constexpr kiv_key out_of_range = 5000;
    EXPECT_EQ(kiv_key_delete(key), KIV_EINVAL);           // no longer allocated
    EXPECT_EQ(kiv_key_delete(out_of_range), KIV_EINVAL);
    EXPECT_EQ(kiv_key_set(out_of_range, as_ptr(1)), KIV_EINVAL);
    EXPECT_EQ(kiv_key_get(out_of_range), nullptr);
    kiv_thread self = kiv_thread_self();
    EXPECT_EQ(hook_log::taken(), (std::vector<hook_call>{
                                     {KIV_EINVAL, self}, {KIV_EINVAL, self}, {KIV_EINVAL, self}}));
    hook_log::remove();
}

#ifdef _WIN32
// Only a key the library made, and has not given back, can be deleted; any
// other index of the process is someone else's, and deleting it through
// kiv_key_delete would free it under its owner and wipe its values. Each
// case is refused with 22 and leaves the index and this thread's value
// under it as they were.
TEST(KeyIndices, NothingButALiveKeyOfTheLibrarysCanBeDeleted)
{
    hook_log::install();
    // This thread's parker, in the library's own slot, and an index of the
    // program's own.
    kiv_mutex m;
    kiv_cond c;
    kiv_mutex_init(&m);
    ASSERT_EQ(kiv_cond_init(&c), 0);
    kiv_mutex_lock(&m);
    EXPECT_EQ(kiv_cond_timedwait(&c, &m, 0), KIV_EBUSY);
    kiv_mutex_unlock(&m);
    DWORD program_index = TlsAlloc();
    ASSERT_NE(program_index, TLS_OUT_OF_INDEXES);
    ASSERT_TRUE(TlsSetValue(program_index, as_ptr(7)));

    // A key deleted before, whose index the program then took.
    kiv_key deleted = 0;
    ASSERT_EQ(kiv_key_create(&deleted, destructor0), 0);
    ASSERT_EQ(kiv_key_delete(deleted), 0);
    DWORD reused = TlsAlloc();
    ASSERT_EQ(reused, deleted) << "the kernel hands out the lowest free index";
    ASSERT_TRUE(TlsSetValue(reused, as_ptr(8)));

    // Every index that holds a value on this thread now and is no key of
    // the library's: the two above, the library's own slot, the runtime's.
    std::vector<DWORD> foreign;
    for (DWORD i = 0; i < 1088; ++i)
        if (TlsGetValue(i) != nullptr)
            foreign.push_back(i);
    ASSERT_GE(foreign.size(), 3u);
    for (DWORD i : foreign) {
        void *before = TlsGetValue(i);
        EXPECT_EQ(kiv_key_delete(i), KIV_EINVAL) << "index " << i;
        EXPECT_EQ(TlsGetValue(i), before) << "index " << i;
    }
    EXPECT_EQ(hook_log::taken().size(), foreign.size());

    // The library's slot still holds this thread's parker: a wait still
    // sleeps its time.
    kiv_mutex_lock(&m);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kiv_cond_timedwait(&c, &m, 50), KIV_EBUSY);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
    kiv_mutex_unlock(&m);
    EXPECT_TRUE(TlsFree(program_index));
    EXPECT_TRUE(TlsFree(reused));
    kiv_cond_destroy(&c);
    kiv_mutex_destroy(&m);
    EXPECT_TRUE(hook_log::taken().empty());
    hook_log::remove();
}
#endif

} // namespace
