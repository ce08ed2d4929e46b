// What every differential driver of fuzz/ shares: the decoder of the input,
// the records, the callback log, allocation-failure probes and the report of
// a mismatch.
//
// A driver decodes its input into a sequence of operations, runs each on a
// kiv container and on a model of the standard library, and after every step
// compares the two and runs the container's invariant checker. It returns
// the first mismatch as a message, or an empty string. The same drivers run
// under libFuzzer (fuzz/*_fuzz.cpp), on fixed-seed random inputs and the
// seed corpus (tests/reliability/differential_test.cpp), and scripted under
// allocation-failure sweeps (tests/reliability/alloc_sweep_test.cpp).
#ifndef KIV_FUZZ_HARNESS_H
#define KIV_FUZZ_HARNESS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/fault.h"
#include "kiv.h"

namespace kiv_fuzz {

// ---- Input -------------------------------------------------------------

// Reads the input as a stream of small numbers. Past its end every read
// gives 0, so any input, also an empty one, decodes to some run.
class input {
public:
    input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    bool done() const { return at_ >= size_; }

    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

    // A number in 0 .. n - 1 (n > 0): one byte when n fits in one, else two.
    std::uint32_t below(std::uint32_t n)
    {
        std::uint32_t raw = byte();
        if (n > 256)
            raw |= static_cast<std::uint32_t>(byte()) << 8;
        return raw % n;
    }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Writes an input that decodes as intended: scripted runs (the sweeps) and
// seed inputs are built with it.
class script {
public:
    script &put(std::uint32_t byte)
    {
        bytes_.push_back(static_cast<std::uint8_t>(byte));
        return *this;
    }
    template <class Op>
    script &op(Op code, std::initializer_list<std::uint32_t> args = {})
    {
        put(static_cast<std::uint32_t>(code));
        for (std::uint32_t a : args)
            put(a);
        return *this;
    }
    const std::vector<std::uint8_t> &bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// ---- Records -----------------------------------------------------------

// A record is a heap box, so that under AddressSanitizer a container that
// uses a destroyed record, destroys one twice or loses one is caught where
// it happens. key is what the comparisons and hashes see; id names the box.
struct box {
    std::uint32_t key;
    std::uint32_t id;
};

inline const box *as_box(const void *record)
{
    return static_cast<const box *>(record);
}

// 0 for a null record.
inline std::uint32_t id_of(const void *record)
{
    return record != nullptr ? as_box(record)->id : 0;
}

inline std::uint32_t key_of(const void *record)
{
    return as_box(record)->key;
}

// Who owns the records, chosen by the first byte of each input:
//   copying     copy makes a new box for each record stored, destroy frees
//               it; the caller's box stays the caller's.
//   owning      no copy: the container takes the caller's box and frees it
//               through destroy.
//   borrowing   neither slot: the records stay the harness's throughout.
enum class ownership : std::uint8_t { copying, owning, borrowing, count_ };

// The state behind every container's callbacks: the live boxes, the log of
// copy and destroy calls of the current operation, and a note of the first
// callback that saw something impossible.
class records {
public:
    explicit records(ownership mode) : mode_(mode) {}
    records(const records &) = delete;
    records &operator=(const records &) = delete;
    ~records()
    {
        for (box *b : live_)
            delete b;
    }

    ownership mode() const { return mode_; }
    bool copies() const { return mode_ == ownership::copying; }
    bool destroys() const { return mode_ != ownership::borrowing; }

    box *make(std::uint32_t key)
    {
        box *b = new box{key, ++last_id_};
        live_.insert(b);
        return b;
    }

    // After an insertion: the caller's record is the container's now when
    // it was stored as itself; otherwise it is the harness's again, which
    // frees it unless it keeps every record anyway (borrowing).
    void settle(void *record, bool stored)
    {
        if (copies() || (mode_ == ownership::owning && !stored))
            drop(record);
    }

    // The harness gives up a box it holds (a temporary, or one a container
    // handed back).
    void drop(void *record)
    {
        if (record == nullptr)
            return;
        box *b = static_cast<box *>(record);
        if (live_.erase(b) == 0)
            note("a record handed back to the caller is not live");
        else
            delete b;
    }

    // The callbacks.
    void *copy(void *record)
    {
        ++copies_;
        if (record != nullptr && live_.count(static_cast<box *>(record)) == 0)
            note("copy got a record that is not live");
        box *b = make(record != nullptr ? key_of(record) : 0);
        copied_.push_back(b->id);
        return b;
    }
    void destroy(void *record)
    {
        destroyed_.push_back(id_of(record));
        if (record == nullptr)
            return;
        box *b = static_cast<box *>(record);
        if (live_.erase(b) == 0)
            note("destroy got a record that is not live (destroyed twice, or never stored)");
        else
            delete b;
    }

    // The log of one operation.
    void begin_op()
    {
        copies_ = 0;
        copied_.clear();
        destroyed_.clear();
    }
    int copy_calls() const { return copies_; }
    // The id of the box the last copy made.
    std::uint32_t last_copy() const { return copied_.empty() ? 0 : copied_.back(); }
    const std::vector<std::uint32_t> &destroyed() const { return destroyed_; }

    std::size_t live() const { return live_.size(); }
    const std::string &problem() const { return problem_; }

    // After the container is freed: the first impossible callback, else
    // the records a destroying container never destroyed, else nothing.
    std::string leftovers() const
    {
        if (!problem_.empty())
            return problem_;
        if (destroys() && !live_.empty())
            return std::to_string(live_.size()) + " records never destroyed";
        return "";
    }

private:
    void note(const char *what)
    {
        if (problem_.empty())
            problem_ = what;
    }

    ownership mode_;
    std::unordered_set<box *> live_;
    std::uint32_t last_id_ = 0;
    int copies_ = 0;
    std::vector<std::uint32_t> copied_;
    std::vector<std::uint32_t> destroyed_;
    std::string problem_;
};

// The copy and destroy slots of every container's callback table; the
// context is the records object.
inline void *KIV_CALL records_copy(void *context, void *record)
{
    return static_cast<records *>(context)->copy(record);
}

inline void KIV_CALL records_destroy(void *context, void *record)
{
    static_cast<records *>(context)->destroy(record);
}

// ---- Allocation failures ----------------------------------------------

// Did the library fail an allocation while this probe lived, and did it
// allocate at all?
class alloc_probe {
public:
    alloc_probe()
        : failures_(kiv::fault_failures(kiv::fault_site::allocation)),
          passes_(kiv::fault_passes(kiv::fault_site::allocation))
    {
    }
    bool failed() const { return kiv::fault_failures(kiv::fault_site::allocation) != failures_; }
    bool allocated() const { return kiv::fault_passes(kiv::fault_site::allocation) != passes_; }

private:
    std::int64_t failures_;
    std::int64_t passes_;
};

// How a run treats allocation failures.
enum class faults {
    // An operation of the input may fail the next allocation (fuzzing and
    // random runs); each one is disarmed after the operation it was for.
    from_input,
    // The caller armed a failure before the run (the sweeps); the driver
    // only observes which operation it hit.
    external,
};

// Figures summed over runs, for the reports.
struct stats {
    std::int64_t runs = 0;
    std::int64_t operations = 0;
    std::int64_t failures_injected = 0;
};

// ---- Reporting ---------------------------------------------------------

// The running account of one driver run: which operation it is at, for the
// message of a mismatch.
class run {
public:
    run(const char *container, stats &figures, faults mode)
        : container_(container), figures_(figures), mode_(mode)
    {
        ++figures_.runs;
    }
    run(const run &) = delete;
    run &operator=(const run &) = delete;
    ~run()
    {
        if (mode_ == faults::from_input)
            kiv::fault_reset();
    }

    void begin(const char *op)
    {
        op_ = op;
        ++step_;
        ++figures_.operations;
    }

    // Arms a failure of the next allocation, in from_input runs.
    void fail_next_allocation()
    {
        if (mode_ == faults::from_input)
            kiv::fault_fail_nth(kiv::fault_site::allocation, 1);
    }
    // After each operation: a failure armed from the input is for that
    // operation only.
    void end_op(const alloc_probe &probe)
    {
        if (probe.failed())
            ++figures_.failures_injected;
        if (mode_ == faults::from_input)
            kiv::fault_reset();
    }

    std::string fail(const std::string &what) const
    {
        char where[160];
        std::snprintf(where, sizeof where, "%s: step %lld (%s): ", container_,
                      static_cast<long long>(step_), op_);
        return where + what;
    }

private:
    const char *container_;
    stats &figures_;
    faults mode_;
    const char *op_ = "create";
    std::int64_t step_ = 0;
};

// The frame of every container driver: create (which may fail only when
// its allocation did), the steps while the input lasts (at most 4096), then
// the driver's finish, which frees the container and checks what that
// destroyed. After a mismatch the container is just freed.
template <class Create, class Step, class Finish, class Discard>
std::string drive(run &r, const input &in, Create create, Step step, Finish finish, Discard discard)
{
    constexpr std::int64_t max_steps = 4096;
    alloc_probe probe;
    bool created = create();
    r.end_op(probe);
    if (!created)
        return probe.failed() ? "" : r.fail("create returned null with memory to spare");
    std::string problem;
    for (std::int64_t steps = 0; problem.empty() && !in.done() && steps < max_steps; ++steps)
        problem = step();
    if (!problem.empty()) {
        discard();
        return problem;
    }
    return finish();
}

// Do the two lists hold the same ids, each as often, in any order?
inline bool same_ids(std::vector<std::uint32_t> a, std::vector<std::uint32_t> b)
{
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

// The ids a model holds as the second member of its entries.
template <class Model>
std::vector<std::uint32_t> ids_of(const Model &model)
{
    std::vector<std::uint32_t> out;
    for (const auto &entry : model)
        out.push_back(entry.second);
    return out;
}

inline std::string str(std::int64_t n)
{
    return std::to_string(n);
}

// Formats a list of ids for a message.
inline std::string ids(const std::vector<std::uint32_t> &list)
{
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i != 0)
            out += ' ';
        out += std::to_string(list[i]);
    }
    return out + "]";
}

// After a clear or a free that destroys the records in an order of its own:
// each record of held exactly once, when the container destroys at all.
inline std::string expect_each_destroyed(const run &r, const records &recs,
                                         std::vector<std::uint32_t> held, const char *what)
{
    if (!recs.destroys())
        held.clear();
    if (same_ids(recs.destroyed(), held))
        return "";
    return r.fail(std::string(what) + " destroyed " + ids(recs.destroyed()) + ", expected " +
                  ids(held));
}

// The free that ends a run of a container that destroys in an order of its
// own: each record of held destroyed exactly once, and none left over.
template <class Free>
std::string expect_freed(run &r, records &recs, std::vector<std::uint32_t> held, Free free_container)
{
    r.begin("free");
    recs.begin_op();
    free_container();
    if (std::string p = expect_each_destroyed(r, recs, std::move(held), "free"); !p.empty())
        return p;
    if (std::string p = recs.leftovers(); !p.empty())
        return r.fail(p);
    return "";
}

} // namespace kiv_fuzz

// Inside a driver step: returns the mismatch from the driver.
#define KIV_FUZZ_EXPECT(r, cond, what)                                                             \
    do {                                                                                           \
        if (!(cond))                                                                               \
            return (r).fail(what);                                                                 \
    } while (0)

#endif
