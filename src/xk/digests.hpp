// MD5, SHA-1, SHA-256, SHA-512 and the CRC-32 of a file, fed as its bytes
// arrive so that one read serves all five.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace xk {

struct Digests {
    std::string md5, sha1, sha256, sha512;
    std::string crc;  // "0" and the checksum in hex without leading zeros
};

// Below this many bytes the five sums run one after another on the caller's
// thread; starting threads costs more than it saves there.
inline constexpr size_t kParallelDigestBytes = 4u << 20;

class DigestSink {
public:
    DigestSink();
    ~DigestSink();
    DigestSink(const DigestSink&) = delete;
    DigestSink& operator=(const DigestSink&) = delete;

    // Adds bytes on the caller's thread.
    void update(std::span<const uint8_t> bytes);

    // Parallel feed over one buffer that fills from its start while the sums
    // run, one thread per sum: publish() tells them how many bytes of base
    // are ready, stopParallel() waits until they have all been summed. Falls
    // back to the caller's thread when no thread can be started.
    void startParallel(const uint8_t* base);
    void publish(size_t ready);
    void stopParallel();

    Digests finish();

    struct Sum;

private:
    void work(size_t which);

    std::vector<std::unique_ptr<Sum>> sums_;
    std::vector<std::thread> threads_;
    const uint8_t* base_ = nullptr;
    size_t ready_ = 0;
    bool done_ = false;
    std::mutex mu_;
    std::condition_variable cv_;
};

// The five digests of one buffer; large buffers are summed in parallel.
Digests digestsOf(std::span<const uint8_t> bytes);

}  // namespace xk
