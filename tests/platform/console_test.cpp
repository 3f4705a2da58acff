// Console lines collected per thread while a file is handled, and written
// straight out everywhere else.
#include "platform/console.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

namespace {

// A line written on another thread, and one written after every buffer is gone, go straight to
// stdout, which the capture checks.
TEST(ConsoleBuffer, CollectsOnlyWhatItsOwnThreadWrites) {
    testing::internal::CaptureStdout();
    std::string collected, inner;
    {
        platform::ConsoleBuffer buffer;
        platform::consoleWrite("mine 1\n");
        std::thread([] { platform::consoleWrite("other thread\n"); }).join();
        {
            platform::ConsoleBuffer nested;
            platform::consoleWrite("nested\n");
            // A nested buffer takes only what is written while it is open: "nested" stays out of
            // the outer buffer, which holds just "mine 1" and "mine 2".
            inner = nested.take();
        }
        platform::consoleWrite("mine 2\n");
        collected = buffer.take();
        // take empties the buffer, so a second take returns nothing.
        EXPECT_EQ(buffer.take(), "");
    }
    platform::consoleWrite("after\n");
    // Flushed so the captured text holds "after" before it is read back.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "other thread\nafter\n");
    EXPECT_EQ(collected, "mine 1\nmine 2\n");
    EXPECT_EQ(inner, "nested\n");
}

}  // namespace
