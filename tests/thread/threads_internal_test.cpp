// Threads and keys from the inside: joins made while the joiner is known to
// hold its reference, the registries' state, and failures injected into
// every allocation, thread start and storage index the calls need.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/fault.h"
#include "platform/platform.h"
#include "table/table.h"
#include "thread/registry.h"
#include "threads_support.h"

namespace {

#ifdef _WIN32
// The static library is no DLL, so no loader calls its DllMain: the load is
// delivered here. Thread ends are not, so nothing here relies on them.
const int attached = kiv::module_notification(kiv::platform::reason_process_attach);
#endif

using threads_test::as_ptr;
using threads_test::hook_call;
using threads_test::hook_log;
using threads_test::latch;

// The references of id's record, or -1 when it has none.
int32_t refs_of(kiv_thread id)
{
    kiv::platform::cs_enter(&kiv::library_lock);
    int32_t refs = -1;
    if (kiv::thread_registry != nullptr) {
        if (auto *r = static_cast<kiv::thread_record *>(kiv_table_find(kiv::thread_registry, &id)))
            refs = r->refs;
    }
    kiv::platform::cs_leave(&kiv::library_lock);
    return refs;
}

bool wait_refs(kiv_thread id, int32_t refs)
{
    return kiv_test::eventually([&] { return refs_of(id) == refs; });
}

int32_t size_of(kiv_table *const &registry)
{
    kiv::platform::cs_enter(&kiv::library_lock);
    int32_t size = registry != nullptr ? kiv_table_size(registry) : -1;
    kiv::platform::cs_leave(&kiv::library_lock);
    return size;
}

// Back to the state right after the load, as an unload and a load would
// leave it. No library thread may be alive.
void reload()
{
    kiv::module_notification(kiv::platform::reason_process_detach);
    kiv::module_notification(kiv::platform::reason_process_attach);
}

// A library thread that blocks until released, then returns its result.
struct blocked_thread {
    latch release;
    std::atomic<bool> ran{false};
    void *result = nullptr;
    kiv_thread id = 0;

    static void *KIV_CALL main(void *arg)
    {
        auto *self = static_cast<blocked_thread *>(arg);
        self->ran.store(true);
        self->release.wait();
        return self->result;
    }
    int32_t start() { return kiv_thread_create(&id, main, this); }
    // Joins it from here, releasing it once this join holds its reference
    // (and the `others` joiners theirs): the outcome is then certain.
    int32_t join(void **out, int others = 0)
    {
        std::thread releaser([this, others] {
            wait_refs(id, 2 + others);
            release.open();
        });
        int32_t code = kiv_thread_join(id, out);
        releaser.join();
        return code;
    }
};

class ThreadsInside : public ::testing::Test {
protected:
    void SetUp() override
    {
        kiv::fault_reset();
        hook_log::install();
    }
    void TearDown() override
    {
        kiv::fault_reset();
        hook_log::remove();
    }
};

TEST_F(ThreadsInside, TheRegistriesHashAnIdAsItself)
{
    kiv::thread_record thread{};
    thread.id = 0x9E3779B9u;
    kiv::key_record key{0x1234u, nullptr};
    kiv_thread other_id = 5;
    kiv::thread_record other{};
    other.id = 5;
    const kiv_table_ops &t = kiv::thread_registry_ops;
    const kiv_table_ops &k = kiv::key_registry_ops;
    EXPECT_EQ(t.hash_key(nullptr, &thread.id), 0x9E3779B9u);
    EXPECT_EQ(t.hash_record(nullptr, &thread), 0x9E3779B9u);
    EXPECT_EQ(t.key_equals(nullptr, &thread.id, &thread), 1);
    EXPECT_EQ(t.key_equals(nullptr, &other_id, &thread), 0);
    EXPECT_EQ(t.record_equals(nullptr, &other, &thread), 0);
    EXPECT_EQ(t.record_equals(nullptr, &other, &other), 1);
    EXPECT_EQ(k.hash_key(nullptr, &key.key), 0x1234u);
    EXPECT_EQ(k.hash_record(nullptr, &key), 0x1234u);
    EXPECT_EQ(k.key_equals(nullptr, &key.key, &key), 1);
    EXPECT_EQ(k.record_equals(nullptr, &key, &key), 1);
    EXPECT_EQ(t.copy, nullptr);
    EXPECT_EQ(k.copy, nullptr);
    EXPECT_NE(t.destroy, nullptr);
    EXPECT_NE(k.destroy, nullptr);
}

TEST_F(ThreadsInside, JoinBeforeAnyThreadReports3AndCreatesNothing)
{
    reload();
    void *result = as_ptr(3);
    EXPECT_EQ(kiv_thread_join(12345, &result), KIV_ESRCH);
    EXPECT_EQ(result, as_ptr(3));
    EXPECT_EQ(kiv::thread_registry, nullptr);
    EXPECT_EQ(hook_log::taken(), (std::vector<hook_call>{{KIV_ESRCH, kiv_thread_self()}}));
}

TEST_F(ThreadsInside, AJoinOfABlockedThreadGetsItsResultAndTheRecordGoes)
{
    for (bool with_result : {true, false}) {
        SCOPED_TRACE(with_result);
        blocked_thread b;
        b.result = as_ptr(0x5150);
        ASSERT_EQ(b.start(), 0);
        EXPECT_EQ(refs_of(b.id), 1);
        void *result = as_ptr(1);
        EXPECT_EQ(b.join(with_result ? &result : nullptr), 0);
        EXPECT_EQ(result, with_result ? as_ptr(0x5150) : as_ptr(1));
        EXPECT_EQ(refs_of(b.id), -1);
        EXPECT_TRUE(hook_log::taken().empty());
    }
}

TEST_F(ThreadsInside, TwoJoinersBothGetTheResultAndAThirdJoinReports3)
{
    blocked_thread b;
    b.result = as_ptr(0xC0DE);
    ASSERT_EQ(b.start(), 0);
    void *results[2] = {nullptr, nullptr};
    int32_t codes[2] = {-1, -1};
    std::thread joiners[2];
    for (int i = 0; i < 2; ++i)
        joiners[i] = std::thread([&, i] { codes[i] = kiv_thread_join(b.id, &results[i]); });
    ASSERT_TRUE(wait_refs(b.id, 3));
    b.release.open();
    for (std::thread &j : joiners)
        j.join();
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 0);
    EXPECT_EQ(results[0], as_ptr(0xC0DE));
    EXPECT_EQ(results[1], as_ptr(0xC0DE));
    EXPECT_TRUE(hook_log::taken().empty());
    void *third = as_ptr(9);
    EXPECT_EQ(kiv_thread_join(b.id, &third), KIV_ESRCH);
    EXPECT_EQ(third, as_ptr(9));
    EXPECT_EQ(hook_log::taken(), (std::vector<hook_call>{{KIV_ESRCH, kiv_thread_self()}}));
}

TEST_F(ThreadsInside, AThreadThatEndsUnjoinedLeavesNoRecord)
{
    blocked_thread b;
    b.release.open();
    ASSERT_EQ(b.start(), 0);
    ASSERT_TRUE(wait_refs(b.id, -1));
    void *result = as_ptr(4);
    EXPECT_EQ(kiv_thread_join(b.id, &result), KIV_ESRCH);
    EXPECT_EQ(result, as_ptr(4));
    EXPECT_EQ(hook_log::taken(), (std::vector<hook_call>{{KIV_ESRCH, kiv_thread_self()}}));
}

#ifdef _WIN32
TEST_F(ThreadsInside, EveryThreadExitsWith0)
{
    blocked_thread b;
    b.result = as_ptr(77);
    ASSERT_EQ(b.start(), 0);
    // An extra reference of our own keeps the handle open past the end.
    kiv::platform::cs_enter(&kiv::library_lock);
    auto *record = static_cast<kiv::thread_record *>(kiv_table_find(kiv::thread_registry, &b.id));
    ++record->refs;
    kiv::platform::cs_leave(&kiv::library_lock);
    b.release.open();
    ASSERT_EQ(WaitForSingleObject(record->handle, 20000), WAIT_OBJECT_0);
    DWORD exit_code = 1;
    EXPECT_TRUE(GetExitCodeThread(record->handle, &exit_code));
    EXPECT_EQ(exit_code, 0u);
    kiv::platform::cs_enter(&kiv::library_lock);
    if (--record->refs == 0)
        kiv_table_erase_record(kiv::thread_registry, record);
    kiv::platform::cs_leave(&kiv::library_lock);
    EXPECT_EQ(refs_of(b.id), -1);
}
#endif

// ---- failures ---------------------------------------------------------------

TEST_F(ThreadsInside, AFailedStartReports11AndLeavesTheRegistryAsItWas)
{
    reload();
    for (bool registry_exists : {false, true}) {
        SCOPED_TRACE(registry_exists);
        int32_t size_before = size_of(kiv::thread_registry);
        blocked_thread b;
        b.id = 0xDEADBEEF;
        kiv::fault_fail_nth(kiv::fault_site::thread_start, 1);
        EXPECT_EQ(b.start(), KIV_EAGAIN);
        EXPECT_EQ(b.id, 0xDEADBEEFu);
        EXPECT_EQ(size_of(kiv::thread_registry), size_before);
        EXPECT_EQ(hook_log::taken(), (std::vector<hook_call>{{KIV_EAGAIN, kiv_thread_self()}}));
        EXPECT_FALSE(b.ran.load());
        // Now for real, so that the registry exists for the second round.
        kiv::fault_reset();
        blocked_thread ok;
        ASSERT_EQ(ok.start(), 0);
        EXPECT_EQ(ok.join(nullptr), 0);
    }
}

// Fails the 1st, 2nd, ... allocation of a kiv_thread_create until a run
// injects nothing; every failing run must report 11 and leave nothing.
// Starts once without a registry and once with a full one, whose growth
// must happen before the thread starts.
TEST_F(ThreadsInside, AllocationFailuresInCreateReport11AndLeaveNothing)
{
    for (int full : {0, 1}) {
        SCOPED_TRACE(full);
        reload();
        std::vector<blocked_thread> fillers(full ? kiv::table_min_capacity : 0);
        for (blocked_thread &f : fillers)
            ASSERT_EQ(f.start(), 0);
        if (full) {
            ASSERT_EQ(kiv::thread_registry->capacity, kiv::thread_registry->count);
        }
        int32_t count = full ? kiv::thread_registry->count : 0;
        bool injected = true;
        for (int n = 1; injected; ++n) {
            SCOPED_TRACE(n);
            ASSERT_LT(n, 50);
            std::int64_t failures = kiv::fault_failures(kiv::fault_site::allocation);
            blocked_thread b;
            b.id = 0xDEADBEEF;
            kiv::fault_fail_nth(kiv::fault_site::allocation, n);
            int32_t code = b.start();
            kiv::fault_reset();
            injected = kiv::fault_failures(kiv::fault_site::allocation) != failures;
            if (code == 0) {
                EXPECT_FALSE(injected);
                EXPECT_EQ(b.join(nullptr), 0);
                continue;
            }
            EXPECT_EQ(code, KIV_EAGAIN);
            EXPECT_TRUE(injected);
            EXPECT_EQ(b.id, 0xDEADBEEFu);
            EXPECT_FALSE(b.ran.load());
            if (full) {
                // It may have grown before the start failed.
                EXPECT_EQ(kiv::thread_registry->count, count);
            } else {
                EXPECT_EQ(kiv::thread_registry, nullptr);
            }
            EXPECT_EQ(hook_log::taken(), (std::vector<hook_call>{{KIV_EAGAIN, kiv_thread_self()}}));
        }
        for (blocked_thread &f : fillers)
            EXPECT_EQ(f.join(nullptr), 0);
        EXPECT_EQ(size_of(kiv::thread_registry), 0);
    }
}

void KIV_CALL ignore_value(void *) {}

// How many indices the platform can still hand out; takes them all and
// gives them back.
int free_indices()
{
    std::vector<kiv_key> keys;
    kiv_key key;
    while (keys.size() < 5000 && kiv_key_create(&key, nullptr) == 0)
        keys.push_back(key);
    for (kiv_key k : keys)
        kiv_key_delete(k);
    hook_log::clear();
    return static_cast<int>(keys.size());
}

TEST_F(ThreadsInside, ANoFreeIndexReports11AndCreatesNoRegistry)
{
    reload();
    kiv_key key = 0xDEADBEEF;
    kiv::fault_fail_nth(kiv::fault_site::tls_index, 1);
    EXPECT_EQ(kiv_key_create(&key, ignore_value), KIV_EAGAIN);
    EXPECT_EQ(key, 0xDEADBEEFu);
    EXPECT_EQ(kiv::key_registry, nullptr);
    EXPECT_EQ(hook_log::taken(), (std::vector<hook_call>{{KIV_EAGAIN, kiv_thread_self()}}));
}

// As for threads: without a registry, then with a full one. A failing run
// reports 11, writes no key, adds no record and gives its index back.
TEST_F(ThreadsInside, AllocationFailuresInKeyCreateReport11AndGiveTheIndexBack)
{
    const int free_before = free_indices();
    for (int full : {0, 1}) {
        SCOPED_TRACE(full);
        reload();
        std::vector<kiv_key> fillers(full ? kiv::table_min_capacity : 0);
        for (kiv_key &f : fillers)
            ASSERT_EQ(kiv_key_create(&f, ignore_value), 0);
        int32_t size_before = size_of(kiv::key_registry);
        bool injected = true;
        for (int n = 1; injected; ++n) {
            SCOPED_TRACE(n);
            ASSERT_LT(n, 50);
            std::int64_t failures = kiv::fault_failures(kiv::fault_site::allocation);
            kiv_key key = 0xDEADBEEF;
            kiv::fault_fail_nth(kiv::fault_site::allocation, n);
            int32_t code = kiv_key_create(&key, ignore_value);
            kiv::fault_reset();
            injected = kiv::fault_failures(kiv::fault_site::allocation) != failures;
            if (code == 0) {
                EXPECT_FALSE(injected);
                EXPECT_EQ(kiv_key_delete(key), 0);
                continue;
            }
            EXPECT_EQ(code, KIV_EAGAIN);
            EXPECT_EQ(key, 0xDEADBEEFu);
            // An empty registry may stay created; it holds nothing new.
            EXPECT_EQ(std::max(size_of(kiv::key_registry), 0), std::max(size_before, 0));
            EXPECT_EQ(hook_log::taken(), (std::vector<hook_call>{{KIV_EAGAIN, kiv_thread_self()}}));
        }
        for (kiv_key f : fillers)
            EXPECT_EQ(kiv_key_delete(f), 0);
    }
    EXPECT_EQ(free_indices(), free_before);
}

TEST_F(ThreadsInside, KeysWithoutADestructorNeverEnterTheRegistry)
{
    reload();
    kiv_key plain = 0;
    ASSERT_EQ(kiv_key_create(&plain, nullptr), 0);
    EXPECT_EQ(kiv::key_registry, nullptr);
    EXPECT_EQ(kiv_key_delete(plain), 0);
    kiv_key with = 0;
    ASSERT_EQ(kiv_key_create(&with, ignore_value), 0);
    ASSERT_EQ(kiv_key_create(&plain, nullptr), 0);
    EXPECT_EQ(size_of(kiv::key_registry), 1);
    EXPECT_EQ(kiv_key_delete(plain), 0);
    EXPECT_EQ(size_of(kiv::key_registry), 1);
    EXPECT_EQ(kiv_key_delete(with), 0);
    EXPECT_EQ(size_of(kiv::key_registry), 0);
}

// Threads started and ended quickly from several threads at once: the
// registry is empty once they are all gone.
TEST_F(ThreadsInside, RecordsGoWithTheirThreads)
{
    constexpr int rounds = 40 * threads_test::scale;
    std::atomic<int> started{0};
    auto churn = [&] {
        for (int i = 0; i < rounds; ++i) {
            blocked_thread b;
            b.result = as_ptr(i + 1);
            if (i % 2 == 0) {
                ASSERT_EQ(b.start(), 0);
                void *result = nullptr;
                EXPECT_EQ(b.join(&result), 0);
                EXPECT_EQ(result, as_ptr(i + 1));
            } else {
                b.release.open();
                ASSERT_EQ(b.start(), 0);
                // b lives on this stack: wait until its thread is done with it.
                ASSERT_TRUE(wait_refs(b.id, -1));
            }
            started.fetch_add(1);
        }
    };
    std::thread a(churn), b(churn), c(churn);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(started.load(), 3 * rounds);
    EXPECT_EQ(size_of(kiv::thread_registry), 0);
}

} // namespace
