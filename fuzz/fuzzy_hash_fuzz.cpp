// Any bytes through the fuzzy hash, by both byte kernels, against the plain
// pass-by-pass hash the unit tests keep: all must give the same hash or the
// same error.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "ssdeep/kernels.hpp"
#include "ssdeep/reference.hpp"
#include "ssdeep/ssdeep.hpp"

namespace {

class BytesReader : public ssdeep::Reader {
public:
    explicit BytesReader(std::span<const uint8_t> b) : b_(b) {}
    bool rewind(std::string&) override {
        at_ = 0;
        return true;
    }
    size_t read(std::span<uint8_t> buf) override {
        const size_t n = std::min(buf.size(), b_.size() - at_);
        std::copy_n(b_.data() + at_, n, buf.data());
        at_ += n;
        return n;
    }

private:
    std::span<const uint8_t> b_;
    size_t at_ = 0;
};

bool same(const ssdeep::Result& a, const ssdeep::Result& b) { return a.hash == b.hash && a.error == b.error; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    const auto n = static_cast<int64_t>(size);
    BytesReader plain(bytes);
    const ssdeep::Result want = ssdeep_ref::fuzzyReader(plain, n);
    if (!same(ssdeep::FuzzyBytes(bytes), want)) std::abort();
    BytesReader multiply(bytes);
    if (!same(ssdeep::detail::fuzzyReader(multiply, n, ssdeep::detail::Kernel::multiply), want)) std::abort();
    if (ssdeep::detail::permuteAvailable()) {
        BytesReader permute(bytes);
        if (!same(ssdeep::detail::fuzzyReader(permute, n, ssdeep::detail::Kernel::permute), want)) std::abort();
    }
    return 0;
}

#include "replay_main.hpp"
