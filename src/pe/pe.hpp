// The PE/COFF reader that every executable inspector of the engine shares,
// and the header read that the entry-point and feature-row steps build on.
//
// Which files the reader accepts and which imported symbols it finds reach
// the verdict, so its rules are exact: a file is refused when any structure
// that must be read does not fit in the file. A refusal is a value; nothing
// here throws on bad input.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "pe/layout.hpp"

namespace pe {

using base::ByteView;
using base::Result;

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

// The units of work that a read spent: records and entries looked at, bytes
// scanned. Hostile files are made so that a careless read takes hours; tests
// bound this count by the size of what was read, which a clock can't do
// reliably.
struct WorkCount {
    uint64_t steps = 0;
};
Result<Image> parse(std::span<const uint8_t> file, WorkCount& work);

// Walks the imported symbols: one call per import by name, with the function
// name and the DLL name of its descriptor, in file order. Imports by ordinal
// are passed over. Fails with a reason when the import data leave the
// raw data of the section that holds them, or when they name more than
// kMaxImportSymbols imports (a failure of the calling step);
// a file without usable import data simply gives no calls.
using ImportVisitor = std::function<void(std::string_view function, std::string_view dll)>;
Result<std::monostate> forEachImport(const Image& image, const ImportVisitor& visit);
// The walk costs time in proportion to the raw data of the holding section
// plus a constant per call of the visitor, however the tables overlap.
Result<std::monostate> forEachImport(const Image& image, const ImportVisitor& visit, WorkCount& work);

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

}  // namespace pe
