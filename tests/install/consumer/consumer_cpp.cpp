// The C++ face of an installed kiv: kiv.hpp from the installation, the
// library through the same package or pkg-config flags as the C consumer.
// Prints "consumer++ ok" when every check held.
#include <cstdio>
#include <string>

#include <kiv.hpp>

int main()
{
    kiv::ordered_multiset<int> set{3, 1, 2};
    kiv::array<int> queue{1, 2, 3};
    kiv::mutex lock;
    kiv::thread worker([&](int n) {
        std::lock_guard<kiv::mutex> guard(lock);
        return n + static_cast<int>(queue.size());
    }, 39);
    const int answer = worker.join();
    const bool ok = answer == 42 && *set.begin() == 1 && queue.back() == 3;
    std::printf("%s\n", ok ? "consumer++ ok" : "consumer++ failed");
    return ok ? 0 : 1;
}
