// The ordered index of ordered_index.c in C++, through kiv.hpp: a day's log
// of events in a kiv::ordered_multimap keyed by minute of the day, which
// owns its events (kiv::owned deletes each one it drops). Iterators are the
// dictionary's stable nodes: the end of a run is found once, before the
// walk, and erase() hands back the next position, so a run can be erased
// while walking it. The output is that of the C version.
//
// usage: ordered_index_cpp   (the log is built in)
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <kiv.hpp>

#include "day_log.h"

namespace {

struct event {
    int32_t minute; // minutes since midnight
    std::string text;
};

struct minute_of {
    int32_t operator()(const event *e) const noexcept { return e->minute; }
};

using day_index = kiv::ordered_multimap<int32_t, event *, minute_of, kiv::three_way<int32_t>, kiv::owned>;

int32_t at(int hours, int minutes)
{
    return static_cast<int32_t>(hours * 60 + minutes);
}

void show(const event *e)
{
    std::printf("  %02d:%02d  %s\n", static_cast<int>(e->minute / 60), static_cast<int>(e->minute % 60),
                e->text.c_str());
}

// Prints the events from first up to, not including, last; returns how
// many there were.
int show_run(day_index::iterator first, day_index::iterator last)
{
    int count = 0;
    for (; first != last; ++first, ++count)
        show(*first);
    return count;
}

const char usage[] = "usage: ordered_index_cpp\n"
                     "  indexes a built-in log of a day's events and prints range queries;\n"
                     "  the output is the same on every run.\n";

} // namespace

int main(int argc, char **argv)
try {
    if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    day_index day;
    // emplace makes each event with new and hands it to the index; when
    // the insertion fails for want of memory it deletes it and throws.
    for (const log_entry &entry : day_log)
        day.emplace(event{at(entry.hours, entry.minutes), entry.text});

    std::printf("the whole day, %d events:\n", static_cast<int>(day.size()));
    show_run(day.begin(), day.end());

    std::printf("from 09:00 up to noon:\n");
    const int count = show_run(day.lower_bound(at(9, 0)), day.lower_bound(at(12, 0)));
    std::printf("  (%d events)\n", count);

    // The upper bound of 16:00 ends the run after the events at 16:00.
    std::printf("from 13:15 to 16:00, both included:\n");
    show_run(day.lower_bound(at(13, 15)), day.upper_bound(at(16, 0)));

    // All the events of one minute: first and last of an equal run.
    std::printf("at 09:00 the first was \"%s\" and the last \"%s\"\n", (*day.find(at(9, 0)))->text.c_str(),
                (*day.find_last(at(9, 0)))->text.c_str());
    std::printf("at 14:00: %s\n", day.contains(at(14, 0)) ? "something" : "nothing");

    // Walking backwards: the two latest events before 13:00.
    std::printf("the two latest before 13:00, latest first:\n");
    auto latest = std::make_reverse_iterator(day.lower_bound(at(13, 0)));
    for (int n = 0; n < 2 && latest != day.rend(); ++n, ++latest)
        show(*latest);

    std::printf("next after 13:15:\n");
    if (auto next = day.upper_bound(at(13, 15)); next != day.end())
        show(*next);

    // Erase the morning while walking it; noon stays valid, as only the
    // nodes before it go.
    const auto noon = day.lower_bound(at(12, 0));
    int erased = 0;
    for (auto it = day.begin(); it != noon; ++erased)
        it = day.erase(it);
    std::printf("erased %d morning events; %d left, the first now:\n", erased, static_cast<int>(day.size()));
    show(*day.begin());
    return 0; // the index deletes the rest
} catch (const std::exception &e) {
    std::fprintf(stderr, "ordered_index_cpp: %s\n", e.what());
    return 1;
}
