// Many threads at once: created and joined from several threads, several
// joiners per thread, many ending unjoined, while keys with destructors come
// and go. Afterwards nothing of them may be left.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#ifndef _WIN32
#include <dirent.h>
#endif

#include "threads_support.h"

namespace {

using threads_test::as_ptr;

std::atomic<int> worker_ends{0};
std::atomic<int> churn_calls{0};
kiv_key worker_key = 0;

void KIV_CALL worker_end(void *) { worker_ends.fetch_add(1); }
void KIV_CALL churn_end(void *) { churn_calls.fetch_add(1); }

// A worker stores a value under worker_key, so that its end is counted, and
// stays until the joiners meant for it have begun to join (or a deadline
// passes: a joiner may also find it gone, which is legal).
struct worker {
    std::uintptr_t index = 0;
    int joiners = 0;
    std::atomic<int> joining{0};
    kiv_thread id = 0;
};

void *KIV_CALL worker_main(void *arg)
{
    auto *w = static_cast<worker *>(arg);
    kiv_key_set(worker_key, w);
    kiv_test::eventually([w] { return w->joining.load() >= w->joiners; },
                         std::chrono::seconds(5));
    return as_ptr(w->index + 1);
}

// A joiner announces itself before it joins, so the worker may end before
// the join takes its reference. The join then reports 3, or, if the platform
// has meanwhile given the id to a new worker, joins that one: both are legal.
struct outcome {
    std::atomic<int> joined{0};
    std::atomic<int> other{0};
    std::atomic<int> gone{0};
    std::atomic<int> wrong{0};
};

std::size_t worker_count = 0;

void join_worker(worker *w, outcome *out)
{
    w->joining.fetch_add(1);
    void *result = as_ptr(0xBAD);
    int32_t code = kiv_thread_join(w->id, &result);
    auto value = reinterpret_cast<std::uintptr_t>(result);
    if (code == 0 && value == w->index + 1)
        out->joined.fetch_add(1);
    else if (code == 0 && value >= 1 && value <= worker_count)
        out->other.fetch_add(1);
    else if (code == KIV_ESRCH && result == as_ptr(0xBAD))
        out->gone.fetch_add(1);
    else
        out->wrong.fetch_add(1);
}

#ifndef _WIN32
int task_count()
{
    int n = 0;
    if (DIR *dir = opendir("/proc/self/task")) {
        while (dirent *e = readdir(dir))
            n += e->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}
#endif

struct creator_args {
    std::vector<worker> *workers;
    std::size_t begin, end;
    outcome *out;
    std::atomic<int> *failures;
};

struct joiner_args {
    worker *w;
    outcome *out;
};

void *KIV_CALL joiner_main(void *arg)
{
    auto *a = static_cast<joiner_args *>(arg);
    join_worker(a->w, a->out);
    return nullptr;
}

// Starts its share of workers; a third get two extra joiners (library
// threads), a third are joined by the creator, the rest end unjoined.
void *KIV_CALL creator_main(void *arg)
{
    auto *a = static_cast<creator_args *>(arg);
    std::vector<joiner_args> jargs((a->end - a->begin) * 2);
    std::vector<kiv_thread> joiners;
    for (std::size_t i = a->begin; i < a->end; ++i) {
        worker &w = (*a->workers)[i];
        switch (i % 3) {
        case 0: w.joiners = 2; break;
        case 1: w.joiners = 1; break;
        default: w.joiners = 0; break;
        }
        if (kiv_thread_create(&w.id, worker_main, &w) != 0) {
            a->failures->fetch_add(1);
            continue;
        }
        if (i % 3 == 0) {
            for (int j = 0; j < 2; ++j) {
                joiner_args &ja = jargs[(i - a->begin) * 2 + j];
                ja = {&w, a->out};
                kiv_thread id = 0;
                if (kiv_thread_create(&id, joiner_main, &ja) == 0)
                    joiners.push_back(id);
                else
                    a->failures->fetch_add(1);
            }
        } else if (i % 3 == 1) {
            join_worker(&w, a->out);
        }
    }
    // The joiners must be done with jargs before it goes. Each is blocked in
    // a join of a worker that ends within its deadline; a join that reports 3
    // found a joiner whose function had already returned.
    for (kiv_thread id : joiners)
        kiv_thread_join(id, nullptr);
    return nullptr;
}

TEST(ThreadStress, ManyThreadsComeAndGoAndLeaveNothingBehind)
{
    constexpr int creators = 4;
    const std::size_t per_creator = 60 * threads_test::scale;
    worker_ends = 0;
    churn_calls = 0;
#ifndef _WIN32
    const int tasks_before = task_count();
#endif
    ASSERT_EQ(kiv_key_create(&worker_key, worker_end), 0);

    std::vector<worker> workers(creators * per_creator);
    worker_count = workers.size();
    for (std::size_t i = 0; i < workers.size(); ++i)
        workers[i].index = i;
    outcome out;
    std::atomic<int> failures{0};
    std::vector<creator_args> cargs;
    for (int c = 0; c < creators; ++c)
        cargs.push_back({&workers, c * per_creator, (c + 1) * per_creator, &out, &failures});

    // Keys with destructors created and deleted all along: the passes of
    // ending workers walk the registry meanwhile. The churning thread's own
    // values are never destroyed, since every key is deleted before it ends.
    std::atomic<bool> stop{false};
    std::atomic<int> churned{0};
    threads_test::kiv_threads churner;
    ASSERT_NE(churner.start([&] {
        std::vector<kiv_key> held;
        while (!stop.load()) {
            kiv_key k = 0;
            if (kiv_key_create(&k, churn_end) == 0) {
                kiv_key_set(k, as_ptr(1));
                held.push_back(k);
            }
            if (held.size() > 8 || stop.load()) {
                for (kiv_key h : held)
                    kiv_key_delete(h);
                held.clear();
            }
            churned.fetch_add(1);
        }
        for (kiv_key h : held)
            kiv_key_delete(h);
    }), 0u);

    std::vector<kiv_thread> creator_ids(creators);
    for (int c = 0; c < creators; ++c)
        ASSERT_EQ(kiv_thread_create(&creator_ids[c], creator_main, &cargs[c]), 0);
    // A creator that has already returned is reported as 3 here, which is
    // as good: either way it is done with its share.
    for (kiv_thread id : creator_ids)
        kiv_thread_join(id, nullptr);

    const int expected_ends = static_cast<int>(workers.size()) - failures.load();
    EXPECT_TRUE(kiv_test::eventually([&] { return worker_ends.load() == expected_ends; }))
        << worker_ends.load() << " of " << expected_ends;
    stop.store(true);
    EXPECT_TRUE(churner.wait_all());

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(out.wrong.load(), 0);
    EXPECT_GT(out.joined.load(), 0);
    EXPECT_EQ(out.joined.load() + out.other.load() + out.gone.load(),
              static_cast<int>(workers.size() / 3 * 2 + workers.size() / 3));
    EXPECT_GT(churned.load(), 0);
    EXPECT_EQ(churn_calls.load(), 0);
    // No record is left: every id, joined or not, is unknown now.
    for (const worker &w : workers)
        EXPECT_EQ(kiv_thread_join(w.id, nullptr), KIV_ESRCH);
    EXPECT_EQ(kiv_key_delete(worker_key), 0);
#ifndef _WIN32
    // And no thread: the detached ones end on their own, shortly.
    EXPECT_TRUE(kiv_test::eventually([&] { return task_count() <= tasks_before; }))
        << task_count() << " tasks, " << tasks_before << " before";
#endif
}

} // namespace
