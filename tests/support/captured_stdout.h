// Standard output captured for as long as the object lives. A test that fails or throws between
// the capture and the take still gives the capture back, so the test after it can capture too
// and the failure's own message reaches the log instead of the captured stream.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testing_support {

class captured_stdout
{
public:
    captured_stdout() { ::testing::internal::CaptureStdout(); }
    ~captured_stdout()
    {
        if (!taken)
            ::testing::internal::GetCapturedStdout();
    }
    captured_stdout(const captured_stdout&) = delete;
    captured_stdout& operator=(const captured_stdout&) = delete;

    // What was written since the capture began; ends the capture.
    std::string take()
    {
        taken = true;
        return ::testing::internal::GetCapturedStdout();
    }

private:
    bool taken = false;
};

}  // namespace testing_support
