// A fresh folder under the system's temporary folder, removed with
// everything in it when the test is done.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "support/files.hpp"

namespace testsupport {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "sorvane-test-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes bytes to name inside the folder; returns the file's path.
    std::string write(const std::string& name, const std::string& bytes) const {
        const std::string p = (path_ / name).string();
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // A file of the given size that holds prefix and then a hole of zeros.
    std::string sparse(const std::string& name, const std::string& prefix, off_t size) const {
        const std::string p = (path_ / name).string();
        sparseFile(p, static_cast<std::uintmax_t>(size), prefix);
        return p;
    }

private:
    std::filesystem::path path_;
};

}  // namespace testsupport
