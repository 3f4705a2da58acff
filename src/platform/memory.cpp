#include "platform/memory.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

// What would have happened without our handler.
void passOn(int sig, siginfo_t* info, void* context) {
    if ((previousBusAction.sa_flags & SA_SIGINFO) != 0) {
        previousBusAction.sa_sigaction(sig, info, context);
        return;
    }
    if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
        previousBusAction.sa_handler(sig);
        return;
    }
    // A signal that a process sent and that the process ignored stays
    // ignored; our handler stays in place for the faults to come.
    const bool sent = info->si_code <= 0;
    if (sent && previousBusAction.sa_handler == SIG_IGN) return;
    // The default action ends the process: a fault recurs when the handler
    // returns, and a sent signal is sent again, to come once the handler
    // has returned.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(sig, &byDefault, nullptr);
    if (sent) ::raise(sig);
}

void onBusError(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    // Only a fault has an address: a SIGBUS that a process sent (kill,
    // sigqueue) carries the sender's process and user where the address
    // would stand, and must not be taken for a read of a cut file.
    const bool fault = info->si_code > 0;
    const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (Slot& slot : slots) {
        if (!fault) break;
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
    // Not a page of ours, one that could not be replaced, or no fault.
    passOn(sig, info, context);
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

// Once, before the first mapping; thread-safe as every static's start.
bool busErrorsHandled() {
    static const bool handled = installBusErrorHandler();
    return handled;
}

}  // namespace

void prepareMemory() {
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    ::pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
    (void)busErrorsHandled();
#if defined(__GLIBC__)
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) ::mallopt(M_ARENA_MAX, 1);
#endif
}

std::unique_ptr<FileMapping> FileMapping::map(int fd, size_t size) {
    if (size == 0 || !busErrorsHandled()) return nullptr;
    size_t slot = 0;
    while (slot < kMaxFileMappings) {
        bool free = false;
        if (slots[slot].taken.compare_exchange_strong(free, true)) break;
        ++slot;
    }
    if (slot == kMaxFileMappings) return nullptr;
    const auto release = [slot] { slots[slot].taken.store(false, std::memory_order_release); };
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        release();
        return nullptr;
    }
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
        const int err = errno;
        ::close(own);
        release();
        if (err == ENOMEM) throw std::bad_alloc();
        return nullptr;
    }
    const auto begin = reinterpret_cast<uintptr_t>(p);
    slots[slot].cut.store(false, std::memory_order_relaxed);
    slots[slot].begin.store(begin, std::memory_order_relaxed);
    slots[slot].end.store(begin + size, std::memory_order_release);
    return std::unique_ptr<FileMapping>(new FileMapping(static_cast<const uint8_t*>(p), size, slot, own));
}

FileMapping::~FileMapping() {
    // Out of the handler's sight before the range can go to another mapping.
    slots[slot_].end.store(0, std::memory_order_release);
    ::munmap(const_cast<uint8_t*>(data_), size_);
    slots[slot_].taken.store(false, std::memory_order_release);
    ::close(fd_);
}

bool FileMapping::cut() const {
    if (slots[slot_].cut.load(std::memory_order_acquire)) return true;
    struct stat st {};
    return ::fstat(fd_, &st) != 0 || st.st_size < 0 || static_cast<uint64_t>(st.st_size) != size_;
}

}  // namespace platform
