// Memory for a file's content bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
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

// The bytes of the file being analysed, read once by the driver; every
// inspector reads them from here.
class Content {
public:
    Content() = default;
    explicit Content(Bytes bytes) : storage_(std::move(bytes)) {}
    std::span<const uint8_t> bytes() const { return {storage_.data(), storage_.size()}; }
    size_t size() const { return storage_.size(); }

private:
    Bytes storage_;
};

}  // namespace xk
