// Memory for large buffers: a file's bytes, the keys of a long list.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace platform {

// Large blocks sit on huge pages where the system offers them, which spares
// most of the page faults that would otherwise dominate filling a buffer of
// many megabytes; small ones come from the ordinary heap.
void* allocateLarge(size_t bytes);
void releaseLarge(void* p, size_t bytes);

// An allocator over allocateLarge whose elements are default-initialised:
// a buffer that is about to be filled whole is not zeroed first.
template <typename T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <typename U>
    LargeAllocator(const LargeAllocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(allocateLarge(n * sizeof(T))); }
    void deallocate(T* p, size_t n) { releaseLarge(p, n * sizeof(T)); }
    template <typename U>
    void construct(U* p) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    bool operator==(const LargeAllocator<U>&) const {
        return true;
    }
};

}  // namespace platform
