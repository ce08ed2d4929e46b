// The worker pool of worker_pool.c in C++, through kiv.hpp: a bounded job
// queue (kiv::array) under a kiv::mutex with two kiv::condition_variables,
// and workers as kiv::thread objects whose join() returns each worker's
// tally. A worker simply returns when the queue is closed and empty: its
// result is kept for the join however early it ends, so the C version's
// release handshake is not needed.
//
// usage: worker_pool_cpp [workers [limit [chunk [queue]]]]
//   counts the primes below limit (default 2000000) with the given number
//   of workers (4), in jobs of chunk numbers (20000), through a queue that
//   holds at most queue jobs (8).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <kiv.hpp>

namespace {

struct job {
    uint32_t from; // the numbers from, from + 1, ..., to - 1
    uint32_t to;
};

struct tally {
    uint32_t jobs = 0;
    uint32_t primes = 0;
};

bool is_prime(uint32_t n)
{
    if (n < 4)
        return n >= 2;
    if (n % 2 == 0)
        return false;
    for (uint32_t d = 3; d <= n / d; d += 2)
        if (n % d == 0)
            return false;
    return true;
}

uint32_t count_primes(const job &j)
{
    uint32_t count = 0;
    for (uint32_t n = j.from; n < j.to; n++)
        count += is_prime(n) ? 1 : 0;
    return count;
}

class pool {
public:
    explicit pool(std::size_t capacity) : capacity_(capacity) {}

    // Appends a job, waiting while the queue is full.
    void submit(const job *j)
    {
        std::unique_lock<kiv::mutex> lock(lock_);
        has_room_.wait(lock, [&] { return queue_.size() < capacity_; });
        queue_.push_back(j);
        has_work_.notify_one();
    }

    // No more jobs: the workers finish what is queued and return.
    void close()
    {
        std::lock_guard<kiv::mutex> lock(lock_);
        closed_ = true;
        has_work_.notify_all();
    }

    tally work()
    {
        tally mine;
        std::unique_lock<kiv::mutex> lock(lock_);
        for (;;) {
            has_work_.wait(lock, [&] { return !queue_.empty() || closed_; });
            const auto next = queue_.pop_front();
            if (!next)
                return mine; // closed, and nothing left
            has_room_.notify_one();
            // At most one wake-up is pending at a time, so several jobs
            // queued in quick succession may have woken only this worker:
            // pass the wake-up on while work is left.
            if (!queue_.empty())
                has_work_.notify_one();
            lock.unlock();
            const uint32_t primes = count_primes(**next);
            lock.lock();
            mine.jobs++;
            mine.primes += primes;
        }
    }

private:
    kiv::mutex lock_; // guards everything below
    kiv::condition_variable has_work_; // the queue is not empty, or closed
    kiv::condition_variable has_room_; // the queue is not full
    kiv::array<const job *> queue_; // oldest first; the jobs are main's
    std::size_t capacity_;
    bool closed_ = false;
};

const char usage[] = "usage: worker_pool_cpp [workers [limit [chunk [queue]]]]\n"
                     "  counts the primes below limit (2000000) with workers threads (4), in\n"
                     "  jobs of chunk numbers (20000), through a queue of at most queue jobs (8).\n";

// -h or --help as the first argument asks for the usage text.
bool asks_for_help(int argc, char **argv)
{
    return argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0);
}

unsigned long argument(int argc, char **argv, int i, unsigned long fallback)
{
    if (argc <= i)
        return fallback;
    char *end;
    const unsigned long value = std::strtoul(argv[i], &end, 10);
    if (*argv[i] == '\0' || *end != '\0' || value == 0 || value > 0x7FFFFFFFUL) {
        std::fprintf(stderr, "worker_pool_cpp: bad argument '%s'\n", argv[i]);
        std::exit(2);
    }
    return value;
}

} // namespace

int main(int argc, char **argv)
try {
    if (asks_for_help(argc, argv)) {
        std::fputs(usage, stdout);
        return 0;
    }
    const int workers_wanted = static_cast<int>(argument(argc, argv, 1, 4));
    const auto limit = static_cast<uint32_t>(argument(argc, argv, 2, 2000000));
    const auto chunk = static_cast<uint32_t>(argument(argc, argv, 3, 20000));
    const auto capacity = static_cast<std::size_t>(argument(argc, argv, 4, 8));
    const uint32_t job_count = (limit + chunk - 1) / chunk;

    std::printf("%d workers count the primes below %lu in %lu jobs, queue of %d\n", workers_wanted,
                static_cast<unsigned long>(limit), static_cast<unsigned long>(job_count),
                static_cast<int>(capacity));

    pool jobs_pool(capacity);
    std::vector<job> jobs(job_count);
    std::vector<kiv::thread<tally>> workers;
    for (int i = 0; i < workers_wanted; i++)
        workers.emplace_back([&jobs_pool] { return jobs_pool.work(); });

    for (uint32_t i = 0; i < job_count; i++) {
        jobs[i].from = i * chunk;
        jobs[i].to = limit - jobs[i].from < chunk ? limit : jobs[i].from + chunk;
        jobs_pool.submit(&jobs[i]);
    }
    jobs_pool.close();

    uint32_t total_jobs = 0, total_primes = 0;
    for (std::size_t i = 0; i < workers.size(); i++) {
        const tally t = workers[i].join();
        std::printf("worker %lu: %lu jobs, %lu primes\n", static_cast<unsigned long>(i),
                    static_cast<unsigned long>(t.jobs), static_cast<unsigned long>(t.primes));
        total_jobs += t.jobs;
        total_primes += t.primes;
    }
    std::printf("primes below %lu: %lu (%lu jobs)\n", static_cast<unsigned long>(limit),
                static_cast<unsigned long>(total_primes), static_cast<unsigned long>(total_jobs));
    if (total_jobs != job_count) {
        std::fprintf(stderr, "worker_pool_cpp: %lu of %lu jobs done\n", static_cast<unsigned long>(total_jobs),
                     static_cast<unsigned long>(job_count));
        return 1;
    }
    return 0;
} catch (const std::exception &e) {
    std::fprintf(stderr, "worker_pool_cpp: %s\n", e.what());
    return 1;
}
