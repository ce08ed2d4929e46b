// Records for the ownership tests of the C++ layer: each one counts itself,
// so a test sees how many a container made and deleted.
#ifndef KIV_CPP_TEST_SUPPORT_H
#define KIV_CPP_TEST_SUPPORT_H

#include <atomic>
#include <cstdint>

namespace kiv_cpp_test {

struct counted {
    int value;

    explicit counted(int v) : value(v) { made().fetch_add(1); }
    counted(const counted &other) : value(other.value) { made().fetch_add(1); }
    counted &operator=(const counted &) = delete;
    ~counted() { gone().fetch_add(1); }

    static void reset()
    {
        made() = 0;
        gone() = 0;
    }
    static int alive() { return made() - gone(); }
    static int destroyed() { return gone(); }

private:
    static std::atomic<int> &made()
    {
        static std::atomic<int> n{0};
        return n;
    }
    static std::atomic<int> &gone()
    {
        static std::atomic<int> n{0};
        return n;
    }
};

struct by_value {
    bool operator()(const counted *a, const counted *b) const noexcept { return a->value < b->value; }
};

struct value_hash {
    std::uint32_t operator()(const counted *c) const noexcept
    {
        return static_cast<std::uint32_t>(c->value) * 0x9E3779B1u;
    }
};

struct same_value {
    bool operator()(const counted *a, const counted *b) const noexcept { return a->value == b->value; }
};

} // namespace kiv_cpp_test

#endif
