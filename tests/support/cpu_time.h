// The CPU time the calling thread has used: what the read's budget counts, for tests that weigh a
// read against what its steps cost on the same machine or print what a search took.
#pragma once

#include <time.h>

namespace testing_support {

inline double thread_cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace testing_support
