// Threading stress beyond the family's own tests (which hammer mutexes and
// condition variables, start, join and leave threads by the hundred and
// exit under running threads): once words raced by many threads round after
// round, and the exact account of thread-local values destroyed while keys
// with destructors are deleted under threads that hold values and end.
// Every phase is watched for progress (stress.h); randomized choices use fixed
// seeds. Under ThreadSanitizer they also show that the library orders what
// it promises to: the tests read, without atomics, what only once, the
// library's lock or a join makes safe to read.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "kiv.h"
#include "stress.h"

namespace {

using namespace kiv_stress;

// ---- Once ----------------------------------------------------------------

constexpr int word_count = 8;
std::array<int, word_count> init_runs;   // written by init only
std::array<bool, word_count> init_ended; // written by init only, read after once

template <int N>
void KIV_CALL init()
{
    ++init_runs[N];
    for (int y = 0; y < 50; ++y)
        std::this_thread::yield();
    init_ended[N] = true;
}

template <int... N>
constexpr std::array<kiv_once_func, word_count> make_inits(std::integer_sequence<int, N...>)
{
    return {init<N>...};
}
constexpr auto inits = make_inits(std::make_integer_sequence<int, word_count>{});

// Eight threads race for eight fresh once words at a time, each in its own
// order. Every init runs exactly once, and no caller returns before the
// init of its word has ended: it reads the init's plain writes.
TEST(OnceStress, EveryInitRunsOnceAndIsSeenEnded)
{
    constexpr int thread_count = 8;
    const int rounds = 50 * scale;
    progress_watch watch("the once threads");
    for (int r = 0; r < rounds; ++r) {
        std::array<kiv_once, word_count> words{};
        init_runs.fill(0);
        init_ended.fill(false);
        std::atomic<int> early{0}, codes{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < thread_count; ++t)
            threads.emplace_back([&, t] {
                for (int k = 0; k < word_count; ++k) {
                    int w = (k * 5 + t) % word_count;
                    if (kiv_thread_once(&words[w], inits[w]) != 0)
                        ++codes;
                    if (!init_ended[w])
                        ++early;
                    watch.round();
                }
            });
        for (std::thread &t : threads)
            t.join();
        ASSERT_EQ(early.load(), 0) << "round " << r << ": once returned before its init ended";
        ASSERT_EQ(codes.load(), 0);
        for (int w = 0; w < word_count; ++w)
            ASSERT_EQ(init_runs[w], 1) << "round " << r << ", word " << w;
    }
    std::printf("once: %d rounds of %d threads on %d words\n", rounds, thread_count, word_count);
}

// ---- Keys ----------------------------------------------------------------

// A value stored under a key is a pointer to one of these; the destructor
// marks it, so that a value destroyed twice, never, or after its key was
// deleted is seen at the end. The slots are static: a thread's pass may
// still be walking the churned key when the test has seen every kept value
// destroyed.
struct value_slot {
    std::atomic<int> destroyed{0};
    int generation = -1; // the churned key's generation; -1 for the kept keys
    bool last = false;   // the last value of its thread under a kept key
};

constexpr int kept_key_count = 3;
constexpr int values_per_key = 3;
constexpr int slots_per_thread = (kept_key_count + 1) * values_per_key;
constexpr int max_threads = 256;
constexpr int max_generations = 4096;
std::array<value_slot, max_threads * slots_per_thread> slots;
std::array<kiv_key, kept_key_count> kept_keys;
std::array<std::atomic<bool>, max_generations> generation_deleted;
std::atomic<std::int64_t> destructor_problems{0};
std::atomic<std::int64_t> kept_destroyed{0};

void KIV_CALL destroy_value(void *value)
{
    auto *slot = static_cast<value_slot *>(value);
    if (slot->destroyed.fetch_add(1) != 0)
        ++destructor_problems; // destroyed twice
    if (slot->generation < 0)
        ++kept_destroyed;
    if (slot->generation >= 0 && generation_deleted[slot->generation].load())
        ++destructor_problems; // destroyed after its key was deleted
    for (kiv_key key : kept_keys) {
        if (kiv_key_get(key) == value)
            ++destructor_problems; // still stored while destroyed
    }
}

// What a library thread of the key test runs.
struct task {
    const std::function<void(int)> *body = nullptr;
    int index = 0;
};

void *KIV_CALL run_task(void *arg)
{
    auto *t = static_cast<task *>(arg);
    (*t->body)(t->index);
    return nullptr;
}

// Three keys with destructors stay; a fourth, also with a destructor, is
// deleted and created again and again. Threads of both kinds (the
// library's and others) store values under all of them, overwrite some,
// clear some, and end, all at once. Each thread's last non-null value under
// a kept key is destroyed exactly once; no value is destroyed twice, while still
// stored, or once its key has been deleted (also not through a key that
// got the deleted one's index); overwritten and cleared values never.
TEST(KeyStress, DestructorsRunOnceForWhatEndingThreadsHold)
{
    const int thread_count = 32 * scale;
    ASSERT_LE(thread_count, max_threads);
    for (kiv_key &key : kept_keys)
        ASSERT_EQ(kiv_key_create(&key, destroy_value), 0);
    for (auto &flag : generation_deleted)
        flag = false;
    for (value_slot &slot : slots) {
        slot.destroyed = 0;
        slot.generation = -1;
        slot.last = false;
    }
    destructor_problems = 0;
    kept_destroyed = 0;
    std::atomic<int> bodies_done{0};
    std::atomic<bool> go{false}; // all threads start their work at once
    progress_watch *watch = nullptr;

    // The churned key and its generation, -1 between a deletion and the
    // next creation; a value goes under it only while it lives.
    std::mutex churn;
    kiv_key churned = 0;  // guarded by churn
    int generation = -1;  // guarded by churn
    std::atomic<bool> stop{false};
    std::atomic<int> generations{0};
    std::atomic<int> churn_failures{0};

    const std::function<void(int)> body = [&](int t) {
        spin_until([&] { return go.load(); });
        std::minstd_rand random(static_cast<unsigned>(t) + 101);
        value_slot *mine = &slots[static_cast<std::size_t>(t) * slots_per_thread];
        int used = 0;
        for (kiv_key key : kept_keys) {
            value_slot *last = nullptr;
            for (int v = 0; v < values_per_key; ++v) {
                value_slot *slot = &mine[used++];
                kiv_key_set(key, slot);
                last = slot;
            }
            if (random() % 4 == 0) {
                kiv_key_set(key, nullptr); // nothing to destroy
                last = nullptr;
            }
            if (last != nullptr)
                last->last = true;
        }
        // A value under the churned key, if one lives now; then the thread
        // ends only once that key is deleted, so that its pass must skip it.
        int held = -1;
        {
            std::lock_guard<std::mutex> lock(churn);
            if (generation >= 0) {
                value_slot *slot = &mine[used++];
                slot->generation = held = generation;
                kiv_key_set(churned, slot);
            }
        }
        if (held >= 0 && !spin_until([&] { return generation_deleted[held].load(); }))
            ++churn_failures;
        ++bodies_done;
        watch->round();
    };

    {
        progress_watch guard("the key threads");
        watch = &guard;
        std::thread churner([&] {
            for (int g = 0; !stop.load() && g < max_generations; ++g) {
                kiv_key key = 0;
                if (kiv_key_create(&key, destroy_value) != 0) {
                    ++churn_failures;
                    break;
                }
                {
                    std::lock_guard<std::mutex> lock(churn);
                    churned = key;
                    generation = g;
                }
                for (int y = 0; y < 20; ++y)
                    std::this_thread::yield();
                std::lock_guard<std::mutex> lock(churn);
                generation = -1;
                kiv_key_delete(key);
                generation_deleted[g] = true;
                ++generations;
            }
        });
        std::vector<std::thread> plain;
        std::vector<kiv_thread> own;
        std::vector<task> tasks(thread_count);
        int started = 0;
        for (int t = 0; t < thread_count; ++t) {
            if (t % 2 == 0) {
                plain.emplace_back(body, t);
                ++started;
                continue;
            }
            tasks[t] = task{&body, t};
            kiv_thread id = 0;
            if (kiv_thread_create(&id, run_task, &tasks[t]) == 0) {
                own.push_back(id);
                ++started;
            } else {
                ADD_FAILURE() << "kiv_thread_create failed";
            }
        }
        go = true;
        // A library thread that has ended before its join is gone (3); its
        // pass may still be running then, so the test waits for the values.
        for (kiv_thread id : own) {
            std::int32_t code = kiv_thread_join(id, nullptr);
            EXPECT_TRUE(code == 0 || code == KIV_ESRCH) << "join gave " << code;
            guard.round();
        }
        for (std::thread &t : plain)
            t.join();
        EXPECT_TRUE(spin_until([&] { return bodies_done.load() == started; }));
        std::int64_t expected = 0;
        for (const value_slot &slot : slots)
            expected += slot.last ? 1 : 0;
        EXPECT_TRUE(spin_until([&] { return kept_destroyed.load() >= expected; }))
            << kept_destroyed.load() << " of " << expected << " values destroyed";
        stop = true;
        churner.join();
    }

    EXPECT_EQ(destructor_problems.load(), 0);
    EXPECT_EQ(churn_failures.load(), 0) << "a key could not be created, or was never deleted";
    std::int64_t wrong = 0, destroyed = 0;
    for (const value_slot &slot : slots) {
        int times = slot.destroyed.load();
        destroyed += times;
        if (slot.generation < 0 && times != (slot.last ? 1 : 0))
            ++wrong;
        if (slot.generation >= 0 && times > 1)
            ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "values not destroyed exactly as their threads left them";
    EXPECT_GT(destroyed, 0);
    std::printf("keys: %d threads ended, %lld values destroyed, %d key generations deleted meanwhile\n",
                thread_count, static_cast<long long>(destroyed), generations.load());
    for (kiv_key key : kept_keys)
        EXPECT_EQ(kiv_key_delete(key), 0);
}

} // namespace
