// Waiting inside the window's own event loop, for programs that drive the real window: the window
// tests and the screenshot driver. A bare sleep would freeze the very window being waited for.
#pragma once

#include <wx/app.h>
#include <wx/utils.h>

#include <chrono>

namespace testing_support {

// Lets the event loop run until the condition holds or the time is up; false when it ran out.
// The limit only ends a wait that a fault made endless, so it leaves a busy machine room.
template <typename Condition>
bool wait_for(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        wxYield();
        wxMilliSleep(5);
    }
    return true;
}

// Gives the events already sent time to arrive and be handled: the X server answers between the
// turns of the loop, so it takes a few turns with a pause in each, not one.
inline void settle(int turns = 20)
{
    for (int i = 0; i < turns; ++i) {
        wxYield();
        wxMilliSleep(5);
    }
}

}  // namespace testing_support
