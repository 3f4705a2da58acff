// The PE/COFF reader that every executable inspector of the engine shares,
// and the random-access file reader and header read that the entry-point
// and feature-row steps build on.
//
// Which files the reader accepts and which imported symbols it finds reach
// the verdict, so its rules are exact: a file is refused when any structure
// that must be read does not fit in the file. A refusal is a value; nothing
// here throws on bad input.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "xk/pe_layout.hpp"

namespace xk::pe {

// The value or the reason why there is none.
template <typename T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}
    static Result fail(std::string why) { return Result(Error{std::move(why)}); }

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<0>(v_); }
    T& value() { return std::get<0>(v_); }
    const T* operator->() const { return &value(); }
    const T& operator*() const { return value(); }
    const std::string& error() const { return std::get<1>(v_).why; }

private:
    struct Error {
        std::string why;
    };
    explicit Result(Error e) : v_(std::move(e)) {}
    std::variant<T, Error> v_;
};

// Bounds-checked reads from a byte span. Every offset and size comes from the
// file, so the check is written so that it cannot overflow.
class ByteView {
public:
    ByteView() = default;
    explicit ByteView(std::span<const uint8_t> bytes) : b_(bytes) {}

    uint64_t size() const { return b_.size(); }
    std::span<const uint8_t> bytes() const { return b_; }

    bool fits(uint64_t off, uint64_t len) const { return len <= b_.size() && off <= b_.size() - len; }

    std::optional<std::span<const uint8_t>> slice(uint64_t off, uint64_t len) const {
        if (!fits(off, len)) return std::nullopt;
        return b_.subspan(static_cast<size_t>(off), static_cast<size_t>(len));
    }

    template <typename T>
    std::optional<T> peek(uint64_t off) const {
        if (!fits(off, sizeof(T))) return std::nullopt;
        T out;
        std::memcpy(&out, b_.data() + off, sizeof(T));
        return out;
    }

    // The zero-terminated text at off; none when off lies outside or no zero
    // byte ends the text inside the view.
    std::optional<std::string_view> cstring(uint64_t off) const;

private:
    std::span<const uint8_t> b_;
};

inline constexpr uint64_t kDosHeaderSize = 96;

struct Section {
    std::string name;  // long names resolved through the COFF string table
    uint32_t virtualSize = 0;
    uint32_t virtualAddress = 0;
    uint32_t sizeOfRawData = 0;
    uint32_t pointerToRawData = 0;
    // SizeOfRawData bytes from PointerToRawData; empty when PointerToRawData
    // is 0 or the bytes run past the end of the file.
    std::span<const uint8_t> data;
    bool dataReadable = false;
};

enum class OptionalHeaderKind { None, Pe32, Pe32Plus };

// A file the reader accepted. Section data point into the bytes that were
// parsed: the caller keeps them alive for as long as it uses the image.
struct Image {
    raw::FileHeader fileHeader{};
    OptionalHeaderKind optional = OptionalHeaderKind::None;
    uint32_t numberOfRvaAndSizes = 0;
    std::vector<raw::DataDirectory> directories;  // as many as the header holds
    std::vector<Section> sections;                // in section-table order
};

Result<Image> parse(std::span<const uint8_t> file);

// Walks the imported symbols: one call per import by name, with the function
// name and the DLL name of its descriptor, in file order. Imports by ordinal
// are passed over. Fails with a reason when the import data leave the
// raw data of the section that holds them (a failure of the calling step);
// a file without usable import data simply gives no calls.
using ImportVisitor = std::function<void(std::string_view function, std::string_view dll)>;
Result<std::monostate> forEachImport(const Image& image, const ImportVisitor& visit);

// The headers as the entry-point and feature-row steps read them: the first
// 96 bytes place the file header, and an optional header follows only when
// it is 224 bytes (read as PE32) or 240 bytes (read as PE32+) long, whatever
// its Magic says.
struct Headers {
    raw::FileHeader fileHeader{};
    OptionalHeaderKind optional = OptionalHeaderKind::None;
    raw::OptionalHeader32 pe32{};
    raw::OptionalHeader64 pe64{};
    uint32_t entryPoint() const;
};
Result<Headers> readHeaders(std::span<const uint8_t> file);

}  // namespace xk::pe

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
