/*
 * Keeps one running sum per algorithm: MD5, SHA-1, SHA-256 and SHA-512 through OpenSSL, and CRC-32
 * through zlib. The sums are fed either on the caller's thread or by one worker thread per sum,
 * each reading a shared buffer as publish() raises its ready count. stopParallel() joins the
 * workers, or without workers sums the published bytes itself. finish() calls it before reading
 * the five results in the order the constructor made them.
 */
#include "xk/digests.hpp"

#include <fmt/format.h>
#include <new>
#include <openssl/evp.h>
#include <zlib.h>

namespace xk {

struct DigestSink::Sum {
    EVP_MD_CTX* ctx = nullptr;  // null for the CRC
    uLong crc = 0;

    explicit Sum(const EVP_MD* md) {
        if (md == nullptr) {
            // A null md selects the CRC, started from zlib's value for empty input.
            crc = ::crc32_z(0L, Z_NULL, 0);
            return;
        }
        ctx = EVP_MD_CTX_new();
        // A context that cannot be made or initialised is reported as memory that ran out.
        if (ctx == nullptr || EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
            EVP_MD_CTX_free(ctx);
            throw std::bad_alloc();
        }
    }
    ~Sum() { EVP_MD_CTX_free(ctx); }
    Sum(const Sum&) = delete;
    Sum& operator=(const Sum&) = delete;

    void update(const uint8_t* p, size_t n) {
        if (n == 0) return;
        if (ctx != nullptr) {
            EVP_DigestUpdate(ctx, p, n);
        } else {
            crc = ::crc32_z(crc, p, n);
        }
    }
    std::string final() {
        // No zero padding: a CRC of 0x00ab12cd prints as 0ab12cd.
        if (ctx == nullptr) return fmt::format("0{:x}", static_cast<uint32_t>(crc));
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx, md, &len);
        std::string hex;
        hex.reserve(2 * len);
        static const char kDigits[] = "0123456789abcdef";
        for (unsigned int i = 0; i < len; ++i) {
            hex.push_back(kDigits[md[i] >> 4]);
            hex.push_back(kDigits[md[i] & 15]);
        }
        return hex;
    }
};

DigestSink::DigestSink() {
    // The null entry comes last, which makes the CRC sum index 4 in finish().
    for (const EVP_MD* md : {EVP_md5(), EVP_sha1(), EVP_sha256(), EVP_sha512(), static_cast<const EVP_MD*>(nullptr)})
        sums_.push_back(std::make_unique<Sum>(md));
}

DigestSink::~DigestSink() { stopParallel(); }

void DigestSink::update(std::span<const uint8_t> bytes) {
    for (auto& s : sums_) s->update(bytes.data(), bytes.size());
}

void DigestSink::startParallel(const uint8_t* base) {
    base_ = base;
    ready_ = 0;
    done_ = false;
    try {
        for (size_t i = 0; i < sums_.size(); ++i) threads_.emplace_back(&DigestSink::work, this, i);
    } catch (const std::system_error&) {
        // No thread to be had: the sums run on the caller's thread instead,
        // from the first byte, once the buffer is complete.
        stopParallel();
        // stopParallel() cleared base_; restoring it lets the later stopParallel() sum the
        // published bytes here.
        base_ = base;
    }
}

void DigestSink::publish(size_t ready) {
    // Without workers only the count is kept; the bytes are summed later, all at once from byte 0.
    if (threads_.empty()) {
        ready_ = ready;
        return;
    }
    {
        std::lock_guard lock(mu_);
        ready_ = ready;
    }
    cv_.notify_all();
}

void DigestSink::stopParallel() {
    if (threads_.empty()) {
        if (base_ != nullptr && ready_ > 0) update({base_, ready_});
        base_ = nullptr;
        ready_ = 0;
        return;
    }
    {
        std::lock_guard lock(mu_);
        done_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
    base_ = nullptr;
    ready_ = 0;
}

void DigestSink::work(size_t which) {
    Sum& sum = *sums_[which];
    size_t pos = 0;
    for (;;) {
        size_t ready;
        {
            std::unique_lock lock(mu_);
            // Wakes when more bytes are ready or the feed has ended; each worker tracks its own
            // position.
            cv_.wait(lock, [&] { return ready_ > pos || done_; });
            ready = ready_;
        }
        // Leaves only once done_ is set and every published byte is summed, so join() loses no
        // data.
        if (ready == pos) return;  // done, and everything summed
        sum.update(base_ + pos, ready - pos);
        pos = ready;
    }
}

Digests DigestSink::finish() {
    stopParallel();
    return Digests{sums_[0]->final(), sums_[1]->final(), sums_[2]->final(), sums_[3]->final(),
                   sums_[4]->final()};
}

Digests digestsOf(std::span<const uint8_t> bytes) {
    DigestSink sink;
    // The buffer is already full, so one publish covers all of it.
    if (bytes.size() >= kParallelDigestBytes) {
        sink.startParallel(bytes.data());
        sink.publish(bytes.size());
    } else {
        sink.update(bytes);
    }
    return sink.finish();
}

}  // namespace xk
