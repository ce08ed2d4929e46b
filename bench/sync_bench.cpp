// Mutexes and condition variables against pthreads, the C++ standard
// library and GLib: an uncontended lock and unlock of a recursive mutex, a
// lock contended by two threads, a signal ping-pong between two threads
// (also with six busy threads beside them), a broadcast to 8 waiters, and
// how often a waiter returns for one broadcast. The n column is the number
// of threads involved. bench/run repeats these rows pinned to 2 CPUs, where
// the busy threads take the CPUs from the two that take turns.
#include <glib.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "bench.h"
#include "kiv.h"
#include "kiv.hpp"

namespace bench {
namespace {

// ---- Mutexes and condition variables behind one face ------------------------

struct kiv_sync {
    kiv_mutex m;
    kiv_cond c;
    kiv_sync()
    {
        kiv_mutex_init(&m);
        kiv_cond_init(&c);
    }
    ~kiv_sync()
    {
        kiv_cond_destroy(&c);
        kiv_mutex_destroy(&m);
    }
    void lock() { kiv_mutex_lock(&m); }
    void unlock() { kiv_mutex_unlock(&m); }
    void wait() { kiv_cond_wait(&c, &m); }
    void signal() { kiv_cond_signal(&c); }
    void broadcast() { kiv_cond_broadcast(&c); }
};

// The mutex a user of each library would pair with its condition variable:
// a default pthread mutex, std::mutex, GMutex. For the lock rows, where the
// mutex is recursive like kiv's, see the rec_* faces below.
struct pthread_sync {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t c = PTHREAD_COND_INITIALIZER;
    ~pthread_sync()
    {
        pthread_cond_destroy(&c);
        pthread_mutex_destroy(&m);
    }
    void lock() { pthread_mutex_lock(&m); }
    void unlock() { pthread_mutex_unlock(&m); }
    void wait() { pthread_cond_wait(&c, &m); }
    void signal() { pthread_cond_signal(&c); }
    void broadcast() { pthread_cond_broadcast(&c); }
};

struct std_sync {
    std::mutex m;
    std::condition_variable c;
    void lock() { m.lock(); }
    void unlock() { m.unlock(); }
    void wait()
    {
        std::unique_lock<std::mutex> l(m, std::adopt_lock);
        c.wait(l);
        l.release();
    }
    void signal() { c.notify_one(); }
    void broadcast() { c.notify_all(); }
};

struct glib_sync {
    GMutex m;
    GCond c;
    glib_sync()
    {
        g_mutex_init(&m);
        g_cond_init(&c);
    }
    ~glib_sync()
    {
        g_cond_clear(&c);
        g_mutex_clear(&m);
    }
    void lock() { g_mutex_lock(&m); }
    void unlock() { g_mutex_unlock(&m); }
    void wait() { g_cond_wait(&c, &m); }
    void signal() { g_cond_signal(&c); }
    void broadcast() { g_cond_broadcast(&c); }
};

// Recursive mutexes for the lock rows.
struct kiv_rec {
    kiv_mutex m;
    kiv_rec() { kiv_mutex_init(&m); }
    ~kiv_rec() { kiv_mutex_destroy(&m); }
    void lock() { kiv_mutex_lock(&m); }
    void unlock() { kiv_mutex_unlock(&m); }
};

// kiv.hpp's mutex, as std::lock_guard and its kin call it.
using hpp_rec = kiv::mutex;

struct pthread_rec {
    pthread_mutex_t m;
    pthread_rec()
    {
        pthread_mutexattr_t a;
        pthread_mutexattr_init(&a);
        pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&m, &a);
        pthread_mutexattr_destroy(&a);
    }
    ~pthread_rec() { pthread_mutex_destroy(&m); }
    void lock() { pthread_mutex_lock(&m); }
    void unlock() { pthread_mutex_unlock(&m); }
};

struct std_rec {
    std::recursive_mutex m;
    void lock() { m.lock(); }
    void unlock() { m.unlock(); }
};

struct glib_rec {
    GRecMutex m;
    glib_rec() { g_rec_mutex_init(&m); }
    ~glib_rec() { g_rec_mutex_clear(&m); }
    void lock() { g_rec_mutex_lock(&m); }
    void unlock() { g_rec_mutex_unlock(&m); }
};

// ---- Lock workloads ------------------------------------------------------------------

template <class M>
void lock_unlock(benchmark::State &state, int64_t)
{
    M m;
    for (auto _ : state) {
        m.lock();
        m.unlock();
    }
    set_ops(state, 1);
}

// Two threads take the lock in turn as fast as they can; the time is per
// acquisition by either thread.
template <class M>
void contended(benchmark::State &state, int64_t)
{
    M m;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> other{0};
    volatile int64_t counter = 0;
    std::thread t([&] {
        int64_t n = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            m.lock();
            counter = counter + 1;
            m.unlock();
            ++n;
        }
        other.store(n);
    });
    for (auto _ : state) {
        m.lock();
        counter = counter + 1;
        m.unlock();
    }
    stop.store(true);
    t.join();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) + other.load());
}

// Two threads hand a turn back and forth through one condition variable:
// one round trip is two signals and two wake-ups.
template <class S>
void pingpong(benchmark::State &state, int64_t)
{
    S s;
    int turn = 0; // 0: the benchmark thread's, 1: the partner's, 2: stop
    std::thread t([&] {
        s.lock();
        for (;;) {
            while (turn == 0)
                s.wait();
            if (turn == 2)
                break;
            turn = 0;
            s.signal();
        }
        s.unlock();
    });
    for (auto _ : state) {
        s.lock();
        turn = 1;
        s.signal();
        while (turn != 0)
            s.wait();
        s.unlock();
    }
    s.lock();
    turn = 2;
    s.signal();
    s.unlock();
    t.join();
    set_ops(state, 1);
}

// The ping-pong with six threads beside it that spin without pause: on 2
// CPUs a thread that gives its time slice away, instead of sleeping until it
// is woken, loses the CPU to a spinner for a whole slice.
template <class S>
void pingpong_busy(benchmark::State &state, int64_t n)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < 6; ++i)
        busy.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    pingpong<S>(state, n);
    stop.store(true);
    for (auto &t : busy)
        t.join();
}

// One broadcast wakes 8 waiters; the last to see it tells the broadcaster
// through a second condition variable (sharing the mutex would need a cond
// that waits with another's mutex, which not every face offers, so each
// side has its own pair and the count is atomic).
template <class S>
void broadcast(benchmark::State &state, int64_t waiters)
{
    S go;
    S done;
    uint64_t generation = 0;
    bool stop = false;
    std::atomic<int64_t> acks{0};
    std::vector<std::thread> threads;
    for (int64_t i = 0; i < waiters; ++i) {
        threads.emplace_back([&] {
            uint64_t seen = 0;
            go.lock();
            for (;;) {
                while (generation == seen && !stop)
                    go.wait();
                if (stop)
                    break;
                seen = generation;
                go.unlock();
                if (acks.fetch_add(1) + 1 == waiters) {
                    done.lock();
                    done.signal();
                    done.unlock();
                }
                go.lock();
            }
            go.unlock();
        });
    }
    for (auto _ : state) {
        done.lock();
        acks.store(0);
        go.lock();
        ++generation;
        go.broadcast();
        go.unlock();
        while (acks.load() < waiters)
            done.wait();
        done.unlock();
    }
    go.lock();
    stop = true;
    go.broadcast();
    go.unlock();
    for (auto &t : threads)
        t.join();
    set_ops(state, 1);
}

// Eight threads wait for a flag that stays false, the ordinary pattern,
// and each broadcast should return each of them once: the row counts the
// returns beyond that, per waiter and broadcast (spurious_per_waiter).
// Each broadcast is followed by a pause long enough for the waiters to be
// back in their waits, so that none misses the next one.
template <class S>
void broadcast_returns(benchmark::State &state, int64_t waiters)
{
    S s;
    bool stop = false;
    std::atomic<int64_t> returns{0};
    std::vector<std::thread> threads;
    for (int64_t i = 0; i < waiters; ++i)
        threads.emplace_back([&] {
            s.lock();
            while (!stop) {
                s.wait();
                returns.fetch_add(1, std::memory_order_relaxed);
            }
            s.unlock();
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int64_t broadcasts = 0;
    for (auto _ : state) {
        s.lock();
        s.broadcast();
        s.unlock();
        ++broadcasts;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    int64_t seen = returns.load();
    s.lock();
    stop = true;
    s.broadcast();
    s.unlock();
    for (auto &t : threads)
        t.join();
    double due = static_cast<double>(broadcasts * waiters);
    state.counters["spurious_per_waiter"] = (static_cast<double>(seen) - due) / due;
}

template <class Fn>
benchmark::internal::Benchmark *add_thread(const std::string &workload, const std::string &impl, int64_t n,
                                           Fn fn)
{
    return add(workload, impl, n, fn)->UseRealTime();
}

const bool registered = [] {
    add_thread("thread.lock_unlock", "kiv", 1, lock_unlock<kiv_rec>);
    add_thread("thread.lock_unlock", "kiv.hpp", 1, lock_unlock<hpp_rec>);
    add_thread("thread.lock_unlock", "pthread recursive", 1, lock_unlock<pthread_rec>);
    add_thread("thread.lock_unlock", "std::recursive_mutex+ref", 1, lock_unlock<std_rec>);
    add_thread("thread.lock_unlock", "GRecMutex+ref", 1, lock_unlock<glib_rec>);
    add_thread("thread.lock_contended", "kiv", 2, contended<kiv_rec>);
    add_thread("thread.lock_contended", "kiv.hpp", 2, contended<hpp_rec>);
    add_thread("thread.lock_contended", "pthread recursive", 2, contended<pthread_rec>);
    add_thread("thread.lock_contended", "std::recursive_mutex+ref", 2, contended<std_rec>);
    add_thread("thread.lock_contended", "GRecMutex+ref", 2, contended<glib_rec>);
    add_thread("thread.signal_pingpong", "kiv", 2, pingpong<kiv_sync>);
    add_thread("thread.signal_pingpong", "pthread", 2, pingpong<pthread_sync>);
    add_thread("thread.signal_pingpong", "std::condition_variable", 2, pingpong<std_sync>);
    add_thread("thread.signal_pingpong", "GCond+ref", 2, pingpong<glib_sync>);
    add_thread("thread.broadcast8", "kiv", 8, broadcast<kiv_sync>);
    add_thread("thread.broadcast8", "pthread", 8, broadcast<pthread_sync>);
    add_thread("thread.broadcast8", "std::condition_variable", 8, broadcast<std_sync>);
    add_thread("thread.broadcast8", "GCond+ref", 8, broadcast<glib_sync>);
    add_thread("thread.handoff_busy6", "kiv", 2, pingpong_busy<kiv_sync>);
    add_thread("thread.handoff_busy6", "pthread", 2, pingpong_busy<pthread_sync>);
    add_thread("thread.handoff_busy6", "std::condition_variable", 2, pingpong_busy<std_sync>);
    add_thread("thread.broadcast_returns8", "kiv", 8, broadcast_returns<kiv_sync>)->Iterations(100);
    add_thread("thread.broadcast_returns8", "pthread", 8, broadcast_returns<pthread_sync>)->Iterations(100);
    add_thread("thread.broadcast_returns8", "std::condition_variable", 8, broadcast_returns<std_sync>)
        ->Iterations(100);
    return true;
}();

} // namespace
} // namespace bench
