// Helpers of the PE tests: the generated fixtures, patched copies of them
// written to temporary files, and standard-output capture.
#pragma once

#include <gtest/gtest.h>

#include "xk/analysis.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace pe_test {

inline std::string fixturePath(const std::string& name) {
    return std::string(SORVANE_FIXTURES) + "/pe/" + name;
}

inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A fixture's bytes with the offsets of its headers, for patching.
class PeBytes {
public:
    explicit PeBytes(const std::string& fixture) : b(readBytes(fixturePath(fixture))) {
        if (b.size() < 0x40) throw std::runtime_error("fixture missing: " + fixture);
    }

    std::vector<uint8_t> b;

    uint32_t u32(size_t off) const { uint32_t v; std::memcpy(&v, at(off, 4), 4); return v; }
    uint16_t u16(size_t off) const { uint16_t v; std::memcpy(&v, at(off, 2), 2); return v; }
    void set32(size_t off, uint32_t v) { std::memcpy(at(off, 4), &v, 4); }
    void set16(size_t off, uint16_t v) { std::memcpy(at(off, 2), &v, 2); }
    void set64(size_t off, uint64_t v) { std::memcpy(at(off, 8), &v, 8); }

    size_t fileHeader() const { return u32(0x3C) + 4; }
    size_t optionalHeader() const { return fileHeader() + 20; }
    uint16_t sizeOfOptionalHeader() const { return u16(fileHeader() + 16); }
    uint16_t numberOfSections() const { return u16(fileHeader() + 2); }
    void setNumberOfSections(uint16_t n) { set16(fileHeader() + 2, n); }
    size_t section(size_t i) const { return optionalHeader() + sizeOfOptionalHeader() + 40 * i; }

    // Field offsets inside a section header.
    static constexpr size_t kVirtualSize = 8, kVirtualAddress = 12, kSizeOfRawData = 16, kPointerToRawData = 20,
                            kPointerToRelocations = 24, kNumberOfRelocations = 32;

    void setName(size_t i, std::string_view name) {
        std::memset(at(section(i), 8), 0, 8);
        std::memcpy(at(section(i), 8), name.data(), std::min<size_t>(name.size(), 8));
    }
    // Points section i at raw bytes written over the fixture at off.
    void setRaw(size_t i, size_t off, const std::vector<uint8_t>& raw) {
        if (b.size() < off + raw.size()) b.resize(off + raw.size());
        std::copy(raw.begin(), raw.end(), b.begin() + static_cast<std::ptrdiff_t>(off));
        set32(section(i) + kPointerToRawData, static_cast<uint32_t>(off));
        set32(section(i) + kSizeOfRawData, static_cast<uint32_t>(raw.size()));
    }
    size_t find(std::string_view text, size_t from = 0) const {
        auto it = std::search(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), text.begin(), text.end());
        if (it == b.end()) throw std::runtime_error("not in fixture: " + std::string(text));
        return static_cast<size_t>(it - b.begin());
    }
    size_t sectionNamed(std::string_view name) const {
        for (size_t i = 0; i < numberOfSections(); ++i) {
            if (std::string_view(reinterpret_cast<const char*>(at(section(i), 8)), name.size()) == name &&
                (name.size() == 8 || b.at(section(i) + name.size()) == 0)) {
                return i;
            }
        }
        throw std::runtime_error("no section " + std::string(name));
    }

private:
    uint8_t* at(size_t off, size_t n) {
        if (off > b.size() || n > b.size() - off) throw std::out_of_range("patch outside the fixture");
        return b.data() + off;
    }
    const uint8_t* at(size_t off, size_t n) const { return const_cast<PeBytes*>(this)->at(off, n); }
};

// A file in the system's temporary folder under a name of its own, removed
// with the object. The name is made unique by the system: the same test
// may run at the same moment in another build folder on this machine.
class TempFile {
public:
    explicit TempFile(const std::vector<uint8_t>& bytes) {
        path_ = (std::filesystem::temp_directory_path() / "sorvane-pe-XXXXXX").string();
        const int fd = ::mkstemp(path_.data());
        if (fd < 0) throw std::runtime_error("mkstemp failed");
        ::close(fd);
        std::ofstream out(path_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// An analysis that holds a file's bytes, as the driver hands it to the
// inspectors.
class Inspected {
public:
    explicit Inspected(const std::vector<uint8_t>& bytes) {
        a_.content = xk::Content(xk::Bytes(bytes.begin(), bytes.end()));
    }
    explicit Inspected(const std::string& path) : Inspected(readBytes(path)) {}
    xk::Analysis& a() { return a_; }

private:
    xk::Engine engine_;
    xk::Analysis a_{engine_, "input"};
};

// Runs f and returns what it printed on standard output.
template <typename F>
std::string capturedStdout(F&& f) {
    ::testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

}  // namespace pe_test
