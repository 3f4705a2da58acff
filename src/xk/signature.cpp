#include <array>
#include <exception>
#include <new>

#include <fmt/format.h>

#include "xk/pe_inspectors.hpp"
#include "pe/pe.hpp"

namespace xk {

namespace {
constexpr size_t kSignatureBytes = 100;
}

SignatureResult getSignature(Analysis& a) {
    const SignatureResult failed{"", 2};
    try {
        const auto& image = a.image();
        if (!image) return failed;
        const auto& headers = a.headers();
        if (!headers) return failed;

        // The last section that holds the entry point wins; none leaves the
        // start of the file.
        const uint64_t entry = headers->entryPoint();
        uint64_t offset = 0;
        for (const auto& s : image->sections) {
            if (s.virtualAddress <= entry && entry - s.virtualAddress < s.virtualSize) {
                offset = entry - s.virtualAddress + s.pointerToRawData;
            }
        }

        std::array<uint8_t, kSignatureBytes> bytes{};  // past the end of the file: 0
        const auto all = a.bytes();
        for (size_t i = 0; i < bytes.size() && offset < all.size() && i < all.size() - offset; ++i) {
            bytes[i] = all[offset + i];
        }
        SignatureResult r{"", 0};
        r.sigHex.reserve(kSignatureBytes * 3);
        for (uint8_t b : bytes) r.sigHex += fmt::format("{:02X} ", b);
        return r;
    } catch (const std::bad_alloc&) {
        throw;  // memory that ran out is the host's to judge, not this step's failure
    } catch (const std::exception&) {
        return failed;
    }
}

}  // namespace xk
