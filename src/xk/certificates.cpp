#include "xk/certificates.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pkcs7/pkcs7.hpp"
#include "xk/xk.hpp"

namespace xk {

namespace {

// Data-directory entry 4; its VirtualAddress is a file offset.
constexpr size_t kCertificateTable = 4;
// The WIN_CERTIFICATE header in front of the first entry's signed data.
constexpr uint32_t kEntryHeaderSize = 8;
// A certificate text this short holds no certificate block.
constexpr size_t kMinBlockLength = 6;

// Leading and trailing blanks off.
std::string_view trimBlanks(std::string_view s) {
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// A decimal number of any length that fits the count; anything else is 0.
int64_t decimal(std::string_view s) {
    if (s.empty()) return 0;
    int64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return 0;
        if (v > (INT64_MAX - (c - '0')) / 10) return 0;
        v = v * 10 + (c - '0');
    }
    return v;
}

int64_t certificateCount(std::string_view report) {
    static constexpr std::string_view kKey = "Certificate_Count";
    // The key's closing quote, the colon and the value's opening quote.
    static constexpr size_t kSeparator = 3;
    const size_t key = report.find(kKey);
    if (key == std::string_view::npos) return 0;
    const size_t start = key + kKey.size() + kSeparator;
    if (start > report.size()) return 0;
    const size_t end = report.find('"', start);
    if (end == std::string_view::npos) return 0;
    return decimal(trimBlanks(report.substr(start, end - start)));
}

bool subjectsComplete(std::string_view report, int64_t count) {
    static constexpr std::string_view kSubject = "Subject";
    size_t from = 0;
    for (int64_t k = 1; k <= count; ++k) {
        const size_t at = report.find(kSubject, from);
        if (at == std::string_view::npos) break;
        from = at + kSubject.size();
        const size_t lineStart = report.rfind('\n', at);
        const size_t begin = lineStart == std::string_view::npos ? 0 : lineStart + 1;
        const size_t lineEnd = report.find('\n', at);
        const size_t end = lineEnd == std::string_view::npos ? report.size() : lineEnd;
        const std::string_view line = trimBlanks(report.substr(begin, end - begin));
        if (line.find("CN=") == std::string_view::npos || line.find("O=") == std::string_view::npos ||
            line.find("C=") == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string getCertificates(const pe::Image& image, std::span<const uint8_t> file) {
    pe::raw::DataDirectory dir{0, 0};
    if (image.optional != pe::OptionalHeaderKind::None && image.directories.size() > kCertificateTable) {
        dir = image.directories[kCertificateTable];
    }
    if (dir.VirtualAddress == 0 || dir.Size == 0) return pf2("Certificates: None found.");

    // The table's size comes from the file unchecked. No real table is
    // larger than the file that holds it; one that claims to be is treated
    // as unreadable rather than given a buffer of up to 4 GiB.
    if (dir.Size > file.size()) return std::string();
    // The sum wraps like the 32-bit offset it is; bytes past the end of the
    // file read as 0.
    const uint32_t offset = dir.VirtualAddress + kEntryHeaderSize;
    if (offset <= file.size() && dir.Size <= file.size() - offset) return pkcs7::Parse(file.subspan(offset, dir.Size));
    std::vector<uint8_t> buf(dir.Size, 0);
    if (offset < file.size()) {
        const size_t n = std::min<size_t>(dir.Size, file.size() - offset);
        std::copy_n(file.begin() + offset, n, buf.begin());
    }
    return pkcs7::Parse(buf);
}

std::string getCertificates(std::span<const uint8_t> file) {
    const base::Result<pe::Image> image = pe::parse(file);
    if (!image) return std::string();
    return getCertificates(*image, file);
}

CertificateFindings readCertificates(std::string_view report) {
    CertificateFindings f;
    f.certsLen = static_cast<int64_t>(report.size());
    if (report.size() < kMinBlockLength) return f;
    f.certCount = certificateCount(report);
    f.certCheck = subjectsComplete(report, f.certCount);
    return f;
}

}  // namespace xk
