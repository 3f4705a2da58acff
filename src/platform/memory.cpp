#include "platform/memory.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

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

namespace {

// The live mappings, where the bus-error handler can find them. A signal
// handler reaches no object of the analysis that owns a mapping, so each
// mapping takes a slot of this fixed table for its lifetime; the slot holds
// its range and whether a read met its cut end, nothing else. Only atomics
// that need no lock, as a handler may touch nothing else.
struct Slot {
    std::atomic<bool> taken{false};
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};  // 0 while no mapping is registered
    std::atomic<bool> cut{false};
};
Slot slots[kMaxFileMappings];
static_assert(std::atomic<uintptr_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

struct sigaction previousBusAction;
uintptr_t pageSize = 4096;

void onBusError(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (Slot& slot : slots) {
        const uintptr_t end = slot.end.load(std::memory_order_acquire);
        if (end == 0 || at < slot.begin.load(std::memory_order_relaxed) || at >= end) continue;
        // Zero pages over the rest of the mapping; the read that faulted is
        // made again when the handler returns, and finds one. The system
        // call itself: the sanitizers' wrappers of mmap are not made to run
        // in a signal handler.
        const uintptr_t page = at & ~(pageSize - 1);
        if (::syscall(SYS_mmap, page, end - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == -1)
            break;
        slot.cut.store(true, std::memory_order_release);
        errno = savedErrno;
        return;
    }
    errno = savedErrno;
    // Not a page of ours, or one that could not be replaced: what would have
    // happened without this handler. The default action ends the process at
    // the fault, which recurs when the handler returns.
    if ((previousBusAction.sa_flags & SA_SIGINFO) != 0) {
        previousBusAction.sa_sigaction(sig, info, context);
    } else if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
        previousBusAction.sa_handler(sig);
    } else {
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        ::sigaction(sig, &byDefault, nullptr);
    }
}

bool installBusErrorHandler() {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) pageSize = static_cast<uintptr_t>(page);
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &previousBusAction) == 0;
}

}  // namespace

std::unique_ptr<FileMapping> FileMapping::map(int fd, size_t size) {
    // Once, before the first mapping; thread-safe as every static's start.
    static const bool handled = installBusErrorHandler();
    if (size == 0 || !handled) return nullptr;
    size_t slot = 0;
    while (slot < kMaxFileMappings) {
        bool free = false;
        if (slots[slot].taken.compare_exchange_strong(free, true)) break;
        ++slot;
    }
    if (slot == kMaxFileMappings) return nullptr;
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
        slots[slot].taken.store(false, std::memory_order_release);
        return nullptr;
    }
    const auto begin = reinterpret_cast<uintptr_t>(p);
    slots[slot].cut.store(false, std::memory_order_relaxed);
    slots[slot].begin.store(begin, std::memory_order_relaxed);
    slots[slot].end.store(begin + size, std::memory_order_release);
    return std::unique_ptr<FileMapping>(new FileMapping(static_cast<const uint8_t*>(p), size, slot));
}

FileMapping::~FileMapping() {
    // Out of the handler's sight before the range can go to another mapping.
    slots[slot_].end.store(0, std::memory_order_release);
    ::munmap(const_cast<uint8_t*>(data_), size_);
    slots[slot_].taken.store(false, std::memory_order_release);
}

bool FileMapping::cut() const { return slots[slot_].cut.load(std::memory_order_acquire); }

}  // namespace platform
