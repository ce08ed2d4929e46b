// Threads, keys and once against pthreads, the C++ standard library and
// GLib: creating and joining a thread, getting and setting a thread-local
// key, and the fast path of one-time initialisation. bench/run repeats
// these rows pinned to 2 CPUs.
#include <glib.h>
#include <pthread.h>

#include <mutex>
#include <thread>

#include "bench.h"
#include "kiv.h"

namespace bench {
namespace {

// ---- Threads, keys, once -----------------------------------------------------------

void *KIV_CALL kiv_entry(void *arg) { return arg; }
// Returns its argument unchanged, so the thread does almost no work and the pointer that the join
// fetches is the one given at creation.
void *pthread_entry(void *arg) { return arg; }
gpointer glib_entry(gpointer arg) { return arg; }

void create_join_kiv(benchmark::State &state, int64_t)
{
    for (auto _ : state) {
        kiv_thread t;
        void *r = nullptr;
        kiv_thread_create(&t, kiv_entry, &state);
        kiv_thread_join(t, &r);
        benchmark::DoNotOptimize(r);
    }
    set_ops(state, 1);
}

// The null attributes ask for a default, joinable thread. Each pass joins its thread before the
// next starts, so threads never pile up and their resources are released.
void create_join_pthread(benchmark::State &state, int64_t)
{
    for (auto _ : state) {
        pthread_t t;
        void *r = nullptr;
        pthread_create(&t, nullptr, pthread_entry, &state);
        pthread_join(t, &r);
        benchmark::DoNotOptimize(r);
    }
    set_ops(state, 1);
}

void create_join_std(benchmark::State &state, int64_t)
{
    for (auto _ : state) {
        // A std::thread discards its function's return value, so there is no result to fetch at
        // the join; the lambda touches the captured state instead.
        std::thread t([&state] { benchmark::DoNotOptimize(&state); });
        // Destroying a std::thread that is still joinable calls std::terminate, so the join must
        // come before t leaves scope.
        t.join();
    }
    set_ops(state, 1);
}

void create_join_glib(benchmark::State &state, int64_t)
{
    for (auto _ : state) {
        GThread *t = g_thread_new(nullptr, glib_entry, &state);
        // The join also gives up the reference that g_thread_new returned, so t must not be used
        // afterwards.
        benchmark::DoNotOptimize(g_thread_join(t));
    }
    set_ops(state, 1);
}

void key_get_kiv(benchmark::State &state, int64_t)
{
    kiv_key k;
    kiv_key_create(&k, nullptr);
    // Set on the same thread that runs the loop, since a key's value is per thread; the loop then
    // reads a stored pointer.
    kiv_key_set(k, &state);
    for (auto _ : state)
        benchmark::DoNotOptimize(kiv_key_get(k));
    kiv_key_delete(k);
    set_ops(state, 1);
}

void key_set_kiv(benchmark::State &state, int64_t)
{
    kiv_key k;
    kiv_key_create(&k, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(kiv_key_set(k, &state));
    kiv_key_delete(k);
    set_ops(state, 1);
}

void key_get_pthread(benchmark::State &state, int64_t)
{
    pthread_key_t k;
    pthread_key_create(&k, nullptr);
    pthread_setspecific(k, &state);
    for (auto _ : state)
        benchmark::DoNotOptimize(pthread_getspecific(k));
    pthread_key_delete(k);
    set_ops(state, 1);
}

void key_set_pthread(benchmark::State &state, int64_t)
{
    pthread_key_t k;
    pthread_key_create(&k, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(pthread_setspecific(k, &state));
    pthread_key_delete(k);
    set_ops(state, 1);
}

// Shared by both GPrivate rows and never deleted. It keeps pointing at a finished run's state,
// which is harmless only because no destroy notify is given and each row sets the value anew
// before any read.
GPrivate glib_key = G_PRIVATE_INIT(nullptr);

void key_get_glib(benchmark::State &state, int64_t)
{
    g_private_set(&glib_key, &state);
    for (auto _ : state)
        benchmark::DoNotOptimize(g_private_get(&glib_key));
    set_ops(state, 1);
}

void key_set_glib(benchmark::State &state, int64_t)
{
    // g_private_set returns nothing, so unlike the other set rows there is no result to pass to
    // DoNotOptimize.
    for (auto _ : state)
        g_private_set(&glib_key, &state);
    set_ops(state, 1);
}

void KIV_CALL once_init_kiv() {}
void once_init() {}

void once_kiv(benchmark::State &state, int64_t)
{
    static kiv_once once = 0;
    // Spends the one real initialisation before the loop, so that only the already-done path is
    // timed. The flag is static, so on later calls of this function even this call finds it done.
    kiv_thread_once(&once, once_init_kiv);
    for (auto _ : state)
        benchmark::DoNotOptimize(kiv_thread_once(&once, once_init_kiv));
    set_ops(state, 1);
}

void once_pthread(benchmark::State &state, int64_t)
{
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, once_init);
    for (auto _ : state)
        benchmark::DoNotOptimize(pthread_once(&once, once_init));
    set_ops(state, 1);
}

void once_std(benchmark::State &state, int64_t)
{
    // call_once returns nothing, hence the ClobberMemory in the loop in place of DoNotOptimize.
    static std::once_flag once;
    std::call_once(once, once_init);
    for (auto _ : state) {
        std::call_once(once, once_init);
        benchmark::ClobberMemory();
    }
    set_ops(state, 1);
}

void once_glib(benchmark::State &state, int64_t)
{
    static gsize once = 0;
    for (auto _ : state) {
        // True only for the caller that must initialise, which then has to call leave with a
        // nonzero value, or other threads entering would wait forever. With no call before the
        // loop, the very first pass takes this branch; once holds 1 from then on and the branch is
        // skipped.
        if (g_once_init_enter(&once))
            g_once_init_leave(&once, 1);
        benchmark::ClobberMemory();
    }
    set_ops(state, 1);
}

// Registers a row measured by wall clock: while a join blocks, the calling thread uses little CPU
// time, so CPU time would miss much of the cost.
template <class Fn>
void add_thread(const std::string &workload, const std::string &impl, int64_t n, Fn fn)
{
    add(workload, impl, n, fn)->UseRealTime();
}

// The rows are registered as a side effect of initialising this constant. The benchmark functions
// leave their second parameter unnamed, so the 1 given as n does not alter their work.
const bool registered = [] {
    add_thread("thread.create_join", "kiv", 1, create_join_kiv);
    add_thread("thread.create_join", "pthread", 1, create_join_pthread);
    add_thread("thread.create_join", "std::thread+ref", 1, create_join_std);
    add_thread("thread.create_join", "GThread+ref", 1, create_join_glib);
    add_thread("thread.key_get", "kiv", 1, key_get_kiv);
    add_thread("thread.key_get", "pthread_getspecific", 1, key_get_pthread);
    add_thread("thread.key_get", "GPrivate+ref", 1, key_get_glib);
    add_thread("thread.key_set", "kiv", 1, key_set_kiv);
    add_thread("thread.key_set", "pthread_setspecific", 1, key_set_pthread);
    add_thread("thread.key_set", "GPrivate+ref", 1, key_set_glib);
    add_thread("thread.once", "kiv", 1, once_kiv);
    add_thread("thread.once", "pthread_once", 1, once_pthread);
    add_thread("thread.once", "std::call_once+ref", 1, once_std);
    add_thread("thread.once", "g_once_init_enter+ref", 1, once_glib);
    return true;
}();

} // namespace
} // namespace bench
