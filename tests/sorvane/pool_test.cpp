// The pool that analyses files side by side: outputs in the order handed on,
// each after its work, and no more bytes in flight than the limit allows.
#include "sorvane/pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using sorvane::OrderedPool;

void sleepMicros(int us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

TEST(OrderedPool, OutputsRunInOrderEachAfterItsWork) {
    constexpr int kJobs = 300;
    std::vector<std::atomic<bool>> worked(kJobs);
    std::vector<int> written;
    std::mt19937 random(7);
    {
        OrderedPool pool(8);
        for (int i = 0; i < kJobs; ++i) {
            // Later jobs often finish first.
            const int delay = static_cast<int>(random() % 2000);
            auto work = [&worked, i, delay] {
                sleepMicros(delay);
                worked[i] = true;
            };
            auto output = [&worked, &written, i]() -> platform::ExitRequest {
                EXPECT_TRUE(worked[i]) << i;
                written.push_back(i);
                return {};
            };
            ASSERT_FALSE(pool.submit(1, work, output));
        }
        ASSERT_FALSE(pool.drain());
        EXPECT_EQ(pool.held(), 0);
    }
    std::vector<int> want(kJobs);
    for (int i = 0; i < kJobs; ++i) want[i] = i;
    EXPECT_EQ(written, want);
}

// A task run alone from a job's output, as a file whose analysis lacked
// memory beside the others is analysed again, finds no work running, and no
// work starts until it is done; the jobs handed on meanwhile still run and
// are written in order.
TEST(OrderedPool, ATaskAloneRunsBesideNoWork) {
    constexpr int kJobs = 100;
    std::atomic<int> running{0};
    std::atomic<bool> alone{false};
    std::atomic<int> beside{0};
    std::vector<int> written;
    OrderedPool pool(8);
    for (int i = 0; i < kJobs; ++i) {
        auto work = [&] {
            ++running;
            beside += alone ? 1 : 0;
            sleepMicros(300);
            beside += alone ? 1 : 0;
            --running;
        };
        auto output = [&, i]() -> platform::ExitRequest {
            if (i % 10 == 0) {
                pool.alone([&] {
                    alone = true;
                    EXPECT_EQ(running, 0) << i;
                    sleepMicros(2000);
                    alone = false;
                });
            }
            written.push_back(i);
            return {};
        };
        ASSERT_FALSE(pool.submit(1, work, output));
    }
    ASSERT_FALSE(pool.drain());
    EXPECT_EQ(beside, 0);
    std::vector<int> want(kJobs);
    for (int i = 0; i < kJobs; ++i) want[i] = i;
    EXPECT_EQ(written, want);
}

// Every job holds its bytes from the moment it is handed on to the end of
// its output; the test keeps its own count of that and checks it after
// every hand-over. Files above the limit (and the first of a run) are taken
// alone.
TEST(OrderedPool, BytesInFlightStayWithinTheLimitButForASingleFile) {
    constexpr int64_t kMB = 1'000'000;
    const std::vector<int64_t> kLimits = {sorvane::kInFlightBytes, 50 * kMB};
    for (const int64_t limit : kLimits) {
        // A folder of 90 MB files, then a mix of small, large and oversized ones.
        std::vector<int64_t> sizes(24, 90 * kMB);
        std::mt19937 random(11);
        for (int i = 0; i < 200; ++i) {
            const int pick = static_cast<int>(random() % 10);
            sizes.push_back(pick < 6 ? static_cast<int64_t>(random() % 100'000) + 1
                            : pick < 9 ? static_cast<int64_t>(random() % (40 * kMB)) + 1
                                       : 3 * limit);
        }

        int64_t held = 0;  // as the test counts it, on this thread
        size_t inFlight = 0;
        size_t mostInFlight = 0;
        std::atomic<int64_t> running{0};  // bytes of the work running right now
        std::atomic<int64_t> mostRunning{0};
        std::atomic<bool> runningOverLimit{false};
        OrderedPool pool(8, limit);
        for (const int64_t bytes : sizes) {
            auto work = [&, bytes] {
                const int64_t now = running += bytes;
                if (now > limit && now != bytes) runningOverLimit = true;
                int64_t most = mostRunning;
                while (now > most && !mostRunning.compare_exchange_weak(most, now)) {
                }
                sleepMicros(static_cast<int>(std::min<int64_t>(bytes / kMB * 200, 20'000)) + 50);
                running -= bytes;
            };
            auto output = [&held, &inFlight, bytes]() -> platform::ExitRequest {
                held -= bytes;
                --inFlight;
                return {};
            };
            ASSERT_FALSE(pool.submit(bytes, work, output));
            held += bytes;
            ++inFlight;
            mostInFlight = std::max(mostInFlight, inFlight);
            EXPECT_EQ(pool.held(), held);
            EXPECT_EQ(pool.inFlight(), inFlight);
            if (inFlight > 1) {
                EXPECT_LE(held, limit) << "limit " << limit << ", file of " << bytes;
            }
            if (bytes > limit) {
                EXPECT_EQ(inFlight, 1u) << "a file above the limit goes alone";
            }
        }
        ASSERT_FALSE(pool.drain());
        EXPECT_EQ(held, 0);
        EXPECT_FALSE(runningOverLimit) << "limit " << limit;
        // The bound still lets files run side by side.
        EXPECT_GT(mostInFlight, 2u) << "limit " << limit;
        if (limit == sorvane::kInFlightBytes) {
            EXPECT_GE(mostRunning, 2 * 90 * kMB);
        }
    }
}

TEST(OrderedPool, FailedWorkIsThrownInItsTurn) {
    std::vector<int> written;
    OrderedPool pool(4);
    // The failure comes out of whichever call writes job 3's turn.
    std::string thrown;
    try {
        for (int i = 0; i < 6; ++i) {
            auto work = [i] {
                if (i == 3) throw std::runtime_error("work 3");
            };
            auto output = [&written, i]() -> platform::ExitRequest {
                written.push_back(i);
                return {};
            };
            ASSERT_FALSE(pool.submit(10, work, output));
        }
        (void)pool.drain();
    } catch (const std::runtime_error& e) {
        thrown = e.what();
    }
    EXPECT_EQ(thrown, "work 3");
    EXPECT_EQ(written, (std::vector<int>{0, 1, 2}));
    // The jobs after it are never written, not even by a later drain.
    EXPECT_FALSE(pool.drain());
    EXPECT_EQ(written, (std::vector<int>{0, 1, 2}));
}

TEST(OrderedPool, AnExitRequestEndsTheRunAtItsJob) {
    std::vector<int> written;
    std::atomic<int> worked{0};
    OrderedPool pool(4, 100);
    platform::ExitRequest ended;
    int handedOn = 0;
    for (int i = 0; i < 40 && !ended; ++i) {
        auto work = [&worked] {
            sleepMicros(200);
            ++worked;
        };
        auto output = [&written, i]() -> platform::ExitRequest {
            written.push_back(i);
            if (i == 5) return 7;
            return {};
        };
        // 30 bytes each: the pool must write out earlier jobs to take more.
        ended = pool.submit(30, work, output);
        if (!ended) ++handedOn;
    }
    if (!ended) ended = pool.drain();
    EXPECT_EQ(ended, 7);
    EXPECT_EQ(written, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_LT(handedOn, 40) << "the run stops handing jobs on";
    EXPECT_EQ(pool.submit(1, [] {}, [&written]() -> platform::ExitRequest {
        written.push_back(-1);
        return {};
    }), 7);
    EXPECT_EQ(pool.drain(), 7);
    EXPECT_EQ(written.size(), 6u);
}

}  // namespace
