// Memory for large buffers: a file's bytes, the keys of a long list; and a
// file mapped into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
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

// The first bytes of an open file, mapped read-only. A file that shrinks
// while it is mapped (log rotation, a download being replaced) would raise
// SIGBUS at the first read of a page past its new end and so end the whole
// process; here every page from that one to the mapping's end reads as zeros
// instead, and cut() tells that it happened, so that the reader can take
// what it made of the bytes for a failed read. Faults of other memory, and
// a SIGBUS that another process sends, are left as they were.
class FileMapping {
public:
    // The file's first size bytes, or nothing when the system won't map them
    // (or too many mappings are alive at once, see kMaxFileMappings). Throws
    // std::bad_alloc when what is missing is the memory for the mapping: an
    // address-space limit that another mapping or buffer may free again.
    static std::unique_ptr<FileMapping> map(int fd, size_t size);
    ~FileMapping();
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    std::span<const uint8_t> bytes() const { return {data_, size_}; }
    // A read met a page past the file's end since the mapping was made, or
    // the file's size is no longer the mapped size: a file cut inside its
    // last page reads zeros behind its new end there without any fault.
    bool cut() const;

private:
    FileMapping(const uint8_t* data, size_t size, size_t slot, int fd)
        : data_(data), size_(size), slot_(slot), fd_(fd) {}
    const uint8_t* data_;
    size_t size_;
    size_t slot_;
    int fd_;  // the mapping's own handle on the file, for its size
};

// Sets the process's memory up; called once at start-up, before any other
// thread starts.
// - File mappings: a parent may start the program with SIGBUS blocked
//   (some job runners do), and a fault on a cut file then ends the process
//   whatever handler is in place; each thread takes its signal mask from the
//   one that starts it, so unblocking it here reaches them all.
// - Under an address-space limit (ulimit -v), the heap is one for all
//   threads: the C library's heap per thread reserves tens of megabytes of
//   address space each and keeps what one thread freed from the others, so
//   that an analysis would fail for memory that the limit still has.
void prepareMemory();

// Mappings alive at once. The engine maps one file per analysis, and
// analyses run on at most 32 workers beside the host's own thread; twice as
// many leaves room.
inline constexpr size_t kMaxFileMappings = 64;

}  // namespace platform
