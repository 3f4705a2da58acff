// Memory for a file's content bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace xk {

void* allocateContent(size_t bytes);
void releaseContent(void* p, size_t bytes);

// The read fills the whole buffer, so it is not zeroed first; large buffers
// sit on huge pages where the system offers them, which spares most of the
// page faults that would otherwise dominate reading a 100 MB file.
template <typename T>
struct ContentAllocator {
    using value_type = T;
    ContentAllocator() = default;
    template <typename U>
    ContentAllocator(const ContentAllocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(allocateContent(n * sizeof(T))); }
    void deallocate(T* p, size_t n) { releaseContent(p, n * sizeof(T)); }
    template <typename U>
    void construct(U* p) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    bool operator==(const ContentAllocator<U>&) const {
        return true;
    }
};

using Bytes = std::vector<uint8_t, ContentAllocator<uint8_t>>;

// While one file is analysed, the inspectors that open it again by its path
// share the bytes the driver has already read instead of reading the whole
// file once more each.
class SharedContent {
public:
    SharedContent(const std::string& path, std::span<const uint8_t> bytes);
    ~SharedContent();
    SharedContent(const SharedContent&) = delete;
    SharedContent& operator=(const SharedContent&) = delete;
};
// The shared bytes of path, or none when path is not the file being analysed.
std::optional<std::span<const uint8_t>> sharedContent(const std::string& path);

}  // namespace xk
