// kiv.hpp alone, every class template instantiated in full, so that the
// compile checks see every member function.
#include "kiv.hpp"

#include <string>
#include <string_view>

namespace check {
struct entry {
    int key;
};
// Maps a stored entry pointer to the int it is ordered by; the pointer is dereferenced unchecked,
// so it must not be null.
struct key_of {
    int operator()(const entry *e) const noexcept { return e->key; }
};
} // namespace check

template class kiv::array<int *>;
template class kiv::array<void *>;
template class kiv::array<const check::entry *, kiv::owned>;
// An element need not be a pointer, only no wider than one, which long satisfies.
template class kiv::array<long, kiv::borrowed>;
template class kiv::detail::ordered<const char *, const char *, kiv::detail::identity, kiv::string_order,
                                    kiv::copied_string>;
template class kiv::detail::ordered<const check::entry *, const check::entry *, kiv::detail::identity,
                                    kiv::three_way<const check::entry *>, kiv::copied>;
// The one ordered case whose key type differs from its element type: key_of supplies the int that
// three_way compares.
template class kiv::detail::ordered<const check::entry *, int, check::key_of, kiv::three_way<int>, kiv::owned>;
template class kiv::hash_set<const char *, kiv::fnv_hash, kiv::string_equal>;
template class kiv::hash_set<unsigned, kiv::hash<unsigned>, std::equal_to<unsigned>>;
template class kiv::hash_set<const char *, kiv::jenkins_hash, kiv::string_equal, kiv::copied_string>;
// With the const char * sets above, this requires fnv_hash and string_equal to accept both string
// forms.
template class kiv::hash_set<const std::string *, kiv::fnv_hash, kiv::string_equal>;
template class kiv::hash_set<std::intptr_t>;
template class kiv::hash_map<std::string, int>;
template class kiv::hash_map<int, check::entry *>;
template class kiv::priority_queue<int>;
template class kiv::priority_queue<check::entry *, std::greater<check::entry *>, kiv::copied>;
template class kiv::thread<int>;
template class kiv::thread<void>;
template class kiv::thread_local_ptr<check::entry>;

// Declared first because a non-static function defined without a prior declaration trips
// -Wmissing-declarations.
int check_functions();
int check_functions()
{
    kiv::mutex m;
    kiv::condition_variable cv;
    // Both waits need the mutex held through this lock.
    std::unique_lock<kiv::mutex> lock(m);
    (void)cv.wait_for(lock, std::chrono::milliseconds(0), [] { return true; });
    (void)cv.wait_until(lock, std::chrono::system_clock::now(), [] { return true; });
    // Static, while n starts at 0 on every call: the first call returns 2, later ones 0.
    static kiv::once_flag flag;
    int n = 0;
    kiv::call_once(flag, [&](int by) { n += by; }, 2);
    return n;
}
