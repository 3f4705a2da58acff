// Files analysed side by side: the walk hands each file's work to a pool of
// worker threads, and the host writes each file's output, on its own thread,
// strictly in the order the files were handed on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.hpp"

namespace sorvane {

// Bytes held by files that were handed to the pool and whose output is not
// written yet. An analysis holds about its file's size in memory, its text
// report and strings stay until its turn, and a slow file holds back the
// turns of every file handed on after it. 512 MiB keeps eight workers busy
// with files of up to 64 MiB each, yet holds no more than five files near
// the 100 MB analysis limit at once.
inline constexpr int64_t kInFlightBytes = int64_t{512} << 20;
// What a file holds besides its bytes until its turn: the report text, the
// rows and the console lines, which for a small file outweigh its bytes.
inline constexpr int64_t kPerFileBytes = int64_t{64} << 10;

class OrderedPool {
public:
    // Runs on a worker thread.
    using Work = std::function<void()>;
    // Runs on the host's thread, in the order the jobs were handed on, each
    // once its work is done. An exit request ends the run: no later job's
    // output is written.
    using Output = std::function<platform::ExitRequest()>;

    explicit OrderedPool(unsigned workers, int64_t limit = kInFlightBytes);
    // Work that has not started is dropped; work that runs is waited for.
    ~OrderedPool();
    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;

    // Hands a job on that holds `bytes` until its output is written. Writes
    // the outputs of finished jobs first; then, while the job does not fit
    // the limit beside the jobs in flight, waits for the oldest and writes
    // its output. A job always fits an empty pool. Returns the exit request
    // of an output that ended the run; the job is then not handed on.
    // A failure of a job's work or output is thrown here or from drain, in
    // its turn, and ends the run the same way.
    [[nodiscard]] platform::ExitRequest submit(int64_t bytes, Work work, Output output);
    // Writes the outputs of every job handed on, in order.
    [[nodiscard]] platform::ExitRequest drain();
    // Runs task on the calling thread while no job's work runs: waits for
    // the work that runs, and starts no other until the task is done. For
    // work that needs the memory that the others hold.
    void alone(const std::function<void()>& task);

    // Bytes held by the jobs in flight, and their number.
    int64_t held() const { return held_; }
    size_t inFlight() const { return order_.size(); }

private:
    struct Job {
        int64_t bytes = 0;
        Work work;
        Output output;
        bool done = false;  // under mu_
        std::exception_ptr failure;
    };

    void workLoop();
    // Waits for the oldest job's work and writes its output.
    platform::ExitRequest writeOldest();
    platform::ExitRequest writeFinished();

    const int64_t limit_;
    // The host's side: jobs handed on whose output is not written, oldest first.
    std::deque<std::shared_ptr<Job>> order_;
    int64_t held_ = 0;
    platform::ExitRequest ended_;
    bool failed_ = false;

    std::mutex mu_;
    std::condition_variable workReady_;
    std::condition_variable jobDone_;
    std::deque<std::shared_ptr<Job>> pending_;  // not started, oldest first
    bool stopping_ = false;
    bool paused_ = false;  // no work starts while a task runs alone
    unsigned running_ = 0;  // works started and not done
    std::vector<std::thread> threads_;
};

}  // namespace sorvane
