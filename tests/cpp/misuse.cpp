// Programs that misuse kiv.hpp, one per KIV_MISUSE value: each must stop
// the compiler with the header's own message, which the test matches.
#include "kiv.hpp"

#include <string>

#if KIV_MISUSE == 1
// An int comparator is not taken as three-way unless it says so.
auto less_as_int = [](int a, int b) -> int { return a < b; };
void misuse(kiv::ordered_multiset<int, decltype(less_as_int)> &set) { set.insert(1); }
#elif KIV_MISUSE == 2
// A comparator on the wrong argument types.
struct by_text {
    bool operator()(const std::string &a, const std::string &b) const { return a < b; }
};
void misuse(kiv::ordered_multiset<int *, by_text> &set) { set.insert(nullptr); }
#elif KIV_MISUSE == 3
// A comparator that returns nothing.
struct no_answer {
    void operator()(int, int) const {}
};
void misuse(kiv::priority_queue<int, no_answer> &queue) { queue.push(1); }
#elif KIV_MISUSE == 4
// A thread's result is returned by value.
void misuse(kiv::thread<int &> &t) { (void)t; }
#elif KIV_MISUSE == 5
// A record wider than a pointer.
void misuse(kiv::array<std::string> &a) { (void)a; }
#elif KIV_MISUSE == 6
// kiv::copied over a C string would copy one character.
void misuse(kiv::array<const char *, kiv::copied> &a) { a.push_back("text"); }
#endif
