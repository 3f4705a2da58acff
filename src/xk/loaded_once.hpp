// Built-in data that the engine reads on its first use and keeps.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <new>

namespace xk {

// A value made on the first get and kept for the rest of the process, like
// a function's static, but for memory that runs out while it is made: the
// value stays unmade, and a later get makes it again. The callers that
// waited for that attempt fail with it (std::bad_alloc) rather than try at
// once again each, while the memory it lacked is still held: under an
// address-space limit, every small allocation of a failing attempt takes a
// page of its own and the attempt takes long. Their analyses fail, and the
// host has them tried again alone.
template <typename T>
class LoadedOnce {
public:
    // make returns a std::unique_ptr<const T> to the new value.
    template <typename Make>
    const T& get(Make make) {
        if (const T* made = value_.load(std::memory_order_acquire)) return *made;
        const unsigned failedBefore = failures_.load(std::memory_order_acquire);
        const std::lock_guard lock(mu_);
        if (!owned_) {
            if (failures_.load(std::memory_order_relaxed) != failedBefore) throw std::bad_alloc();
            try {
                owned_ = make();
            } catch (const std::bad_alloc&) {
                failures_.fetch_add(1, std::memory_order_release);
                throw;
            }
            value_.store(owned_.get(), std::memory_order_release);
        }
        return *owned_;
    }

private:
    std::mutex mu_;
    std::unique_ptr<const T> owned_;  // under mu_
    std::atomic<const T*> value_{nullptr};
    std::atomic<unsigned> failures_{0};
};

}  // namespace xk
