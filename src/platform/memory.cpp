#include "platform/memory.hpp"

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>

namespace platform {

namespace {
// Huge pages are 2 MiB on the machines we run on; below a few of them the
// ordinary heap is as good.
constexpr size_t kHugePage = 2u << 20;
constexpr size_t kHugeFrom = 4u << 20;

size_t roundedUp(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }
}  // namespace

void* allocateLarge(size_t bytes) {
    if (bytes < kHugeFrom) return ::operator new(bytes);
    if (bytes > SIZE_MAX - kHugePage) throw std::bad_alloc();
    void* p = std::aligned_alloc(kHugePage, roundedUp(bytes));
    if (p == nullptr) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
    ::madvise(p, roundedUp(bytes), MADV_HUGEPAGE);  // a hint; its failure changes nothing
#endif
    return p;
}

void releaseLarge(void* p, size_t bytes) {
    if (bytes < kHugeFrom) {
        ::operator delete(p);
    } else {
        std::free(p);
    }
}

}  // namespace platform
