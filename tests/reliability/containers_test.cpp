// Every container, and the hash functions, against their models: on random
// inputs, on the fuzzers' seed corpus and under allocation-failure sweeps.
// The cases come from the <name>_cases.cpp files.
#include "reliability.h"

namespace kiv_reliability {
namespace {

// Until the first family lands there is nothing to instantiate.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Containers);

TEST_P(Containers, MatchTheModelOnRandomInputs)
{
    const container_case &c = GetParam();
    random_runs(c.name, c.run, c.random_inputs * scale, c.max_length);
}

TEST_P(Containers, MatchTheModelOnTheSeedCorpus)
{
    const container_case &c = GetParam();
    corpus_runs(c.name, c.run);
}

TEST_P(Containers, SurviveEveryAllocationFailing)
{
    const container_case &c = GetParam();
    for (kiv_fuzz::ownership mode : ownerships) {
        std::string name = std::string(c.name) + " " + ownership_name(mode);
        for (bool sticky : {false, true}) {
            SCOPED_TRACE(name + (sticky ? ", sticky" : ""));
            sweep(name.c_str(), c.run, c.script(mode), sticky);
            if (HasFatalFailure())
                return;
        }
    }
}

} // namespace
} // namespace kiv_reliability
