// A read-only random-access file reader and the whole-file read that the
// executable inspectors build on.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace xk {

// A read-only random-access reader of one file. When the file could not be
// opened every read fails; the file is released with the reader.
class IoReader {
public:
    explicit IoReader(const std::string& path);
    bool isOpen() const { return in_.is_open(); }
    // Bytes read into out from offset off (fewer at the end of the file, 0 on
    // any failure).
    size_t readAt(uint64_t off, std::span<uint8_t> out);
    // The whole file; empty when nothing can be read.
    std::vector<uint8_t> readAll();

private:
    std::ifstream in_;
};

// Opens path read-only. Never fails on an open failure (the reader then fails
// every read); any other failure prints one "ioReader " line and gives none.
std::unique_ptr<IoReader> ioReader(const std::string& path);

// The whole file read through ioReader: none when ioReader gave no reader,
// no bytes when the file could not be opened or read. The file being
// analysed is not read again: its bytes are the driver's.
struct FileBytes {
    bool opened = false;
    std::optional<std::span<const uint8_t>> shared;  // the driver's bytes
    std::vector<uint8_t> storage;                    // read here otherwise
    std::span<const uint8_t> bytes() const { return shared ? *shared : std::span<const uint8_t>(storage); }
};
std::optional<FileBytes> readFile(const std::string& path);

}  // namespace xk
