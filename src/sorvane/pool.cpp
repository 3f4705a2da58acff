#include "sorvane/pool.hpp"

#include <stdexcept>
#include <utility>

namespace sorvane {

OrderedPool::OrderedPool(unsigned workers, int64_t limit) : limit_(limit) {
    if (workers == 0) workers = 1;
    threads_.reserve(workers);
    try {
        for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { workLoop(); });
    } catch (...) {
        // The threads started so far serve, if there is one at all.
        if (threads_.empty()) throw;
    }
}

OrderedPool::~OrderedPool() {
    {
        const std::lock_guard lock(mu_);
        stopping_ = true;
        pending_.clear();
    }
    workReady_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void OrderedPool::workLoop() {
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(mu_);
            workReady_.wait(lock, [this] { return stopping_ || (!paused_ && !pending_.empty()); });
            if (stopping_) return;
            job = std::move(pending_.front());
            pending_.pop_front();
            ++running_;
        }
        try {
            job->work();
        } catch (...) {
            job->failure = std::current_exception();
        }
        {
            // The worker lets go of the job before the host may see it done,
            // so that the job is always freed on the host's side: what its
            // output holds, and a failure the host rethrows, whose last
            // holder the C++ run time counts out of the thread checker's
            // sight.
            const std::lock_guard lock(mu_);
            job->done = true;
            job.reset();
            --running_;
        }
        jobDone_.notify_all();
    }
}

platform::ExitRequest OrderedPool::writeOldest() {
    const std::shared_ptr<Job> job = std::move(order_.front());
    order_.pop_front();
    {
        std::unique_lock lock(mu_);
        jobDone_.wait(lock, [&] { return job->done; });
    }
    // The job's bytes are held until its output is written, whatever way
    // the writing ends.
    struct Release {
        int64_t& held;
        int64_t bytes;
        ~Release() { held -= bytes; }
    } release{held_, job->bytes};
    try {
        if (job->failure) std::rethrow_exception(job->failure);
        if (platform::ExitRequest exit = job->output()) {
            ended_ = exit;
            return exit;
        }
    } catch (...) {
        // A failure ends the run at this job, as it would one file after
        // another: no later output is written.
        failed_ = true;
        throw;
    }
    return {};
}

platform::ExitRequest OrderedPool::writeFinished() {
    while (!order_.empty() && !ended_ && !failed_) {
        {
            const std::lock_guard lock(mu_);
            if (!order_.front()->done) break;
        }
        if (platform::ExitRequest exit = writeOldest()) return exit;
    }
    return ended_;
}

platform::ExitRequest OrderedPool::submit(int64_t bytes, Work work, Output output) {
    if (platform::ExitRequest exit = writeFinished()) return exit;
    if (failed_) throw std::logic_error("a job handed on after a failure ended the run");
    while (!order_.empty() && (bytes > limit_ || held_ > limit_ - bytes)) {
        if (platform::ExitRequest exit = writeOldest()) return exit;
    }
    auto job = std::make_shared<Job>();
    job->bytes = bytes;
    job->work = std::move(work);
    job->output = std::move(output);
    order_.push_back(job);
    held_ += bytes;
    {
        const std::lock_guard lock(mu_);
        pending_.push_back(std::move(job));
    }
    workReady_.notify_one();
    return {};
}

void OrderedPool::alone(const std::function<void()>& task) {
    {
        std::unique_lock lock(mu_);
        paused_ = true;
        jobDone_.wait(lock, [this] { return running_ == 0; });
    }
    struct Resume {
        OrderedPool& pool;
        ~Resume() {
            {
                const std::lock_guard lock(pool.mu_);
                pool.paused_ = false;
            }
            pool.workReady_.notify_all();
        }
    } resume{*this};
    task();
}

platform::ExitRequest OrderedPool::drain() {
    while (!order_.empty() && !ended_ && !failed_) {
        if (platform::ExitRequest exit = writeOldest()) return exit;
    }
    return ended_;
}

}  // namespace sorvane
