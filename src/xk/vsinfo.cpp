/*
 * Reads the version resource of a PE file for the vsInfo step. It finds the ".rsrc" section,
 * locates the UTF-16 "VS_VERSION_INFO" key in it and keeps the printable bytes of that key's
 * block. Each of fifteen known keys then becomes either a "Key: value" line or a "Not Found" line.
 * vsversioninfo deals with a missing image, section or key, and walkBlock places the keys by their
 * first offset in the printable text and cuts each value at the next key.
 */
#include <algorithm>
#include <array>
#include <optional>
#include <exception>
#include <new>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/bytes.hpp"
#include "xk/pe_inspectors.hpp"
#include "pe/pe.hpp"
#include "xk/xk.hpp"

namespace xk {

namespace {

constexpr std::array<std::string_view, 15> kKeys = {
    "StringFileInfo", "Comments",        "CompanyName",      "FileDescription", "FileVersion",
    "LegalTrademarks", "InternalName",   "LegalCopyright",   "OriginalFilename", "ProductName",
    "ProductVersion", "Assembly Version", "VarFileInfo",     "TranslationString", "Translation",
};
constexpr std::string_view kEndMarker = "END_VS_INFO";
constexpr std::string_view kVersionKey = "VS_VERSION_INFO";
// The block's length, value-length and type fields come before its key.
constexpr size_t kBlockHeader = 6;
// Values this short are taken for the padding between two keys.
constexpr int64_t kMinGap = 7;

std::string notFoundLine(std::string_view name) { return pf2(fmt::format("{}: Not Found", name)); }

// The UTF-16 key compared on its low bytes only.
std::optional<size_t> findVersionKey(std::span<const uint8_t> data) {
    // For the 15-character key the window is 29 bytes: its letters sit at even offsets 0 to 28,
    // and the high bytes between them are not checked. The offset returned is that of the "V".
    const size_t span = kVersionKey.size() * 2 - 1;
    if (data.size() < span) return std::nullopt;
    for (size_t i = 0; i + span <= data.size(); ++i) {
        bool match = true;
        for (size_t k = 0; k < kVersionKey.size() && match; ++k) {
            match = data[i + 2 * k] == static_cast<uint8_t>(kVersionKey[k]);
        }
        if (match) return i;
    }
    return std::nullopt;
}

VsInfoResult walkBlock(std::span<const uint8_t> data, size_t match) {
    // The key sits six bytes into its block, so a match nearer the section start leaves no room
    // for the header; vsversioninfo catches the Failure.
    if (match < kBlockHeader) throw Failure("version block starts before the section");
    const size_t start = match - kBlockHeader;
    // The block's first 16-bit field is its length, counted from the header. A length of 0 leaves
    // the text empty, and then all fifteen keys are reported as not found.
    const size_t length = base::le16(data.data() + start);
    if (length > data.size() - start) throw Failure("version block runs past the section");

    std::string text;
    // Only printable ASCII is kept, so the UTF-16 zero bytes drop out and the keys can be found as
    // plain strings. All offsets below point into this text, not into the section.
    for (uint8_t b : data.subspan(start, length)) {
        if (b >= 0x20 && b <= 0x7E) text.push_back(static_cast<char>(b));
    }

    std::vector<VSInfo> table;
    for (auto name : kKeys) {
        const size_t at = text.find(name);
        // The first occurrence counts, and a missing key gets offset 0, which the walk below reads
        // as not found.
        table.push_back({std::string(name), at == std::string::npos ? 0 : static_cast<int64_t>(at)});
    }
    // One past the text, so the marker sorts last and bounds the value of the last key that was
    // found.
    table.push_back({std::string(kEndMarker), static_cast<int64_t>(text.size()) + 1});
    // The sort is stable, so keys at 0 come first in table order. A key found inside an earlier
    // one at the same offset gets a negative gap and is skipped.
    std::stable_sort(table.begin(), table.end(), [](const VSInfo& a, const VSInfo& b) { return a.Offset < b.Offset; });

    VsInfoResult r;
    for (size_t i = 0; i + 1 < table.size(); ++i) {
        const VSInfo& key = table[i];
        if (key.Offset == 0) {
            r.block += notFoundLine(key.Name);
            ++r.notFound;
            continue;
        }
        const VSInfo& next = table[i + 1];
        const int64_t valueStart = key.Offset + static_cast<int64_t>(key.Name.size());
        // For example, "CompanyName" at 100 ends at 111, and a next key at 140 gives a gap of 29
        // and a value of 28 characters.
        const int64_t gap = next.Offset - valueStart;
        if (gap <= kMinGap) continue;
        // The character before the next key belongs to that key's header;
        // at the end marker there is none to drop.
        const size_t count = next.Name == kEndMarker ? std::string::npos : static_cast<size_t>(gap - 1);
        r.block += pf2(fmt::format("{}: {}", key.Name, text.substr(static_cast<size_t>(valueStart), count)));
        r.status = 0;
    }
    // This happens only when every key was found but no value was longer than the padding.
    if (r.block.empty()) r.notFound = -1;
    return r;
}

}  // namespace

VsInfoResult vsversioninfo(Analysis& a) {
    // Returned both when there is no parsed image and when the resource section holds no version
    // key.
    const VsInfoResult unreadable{"2", 2, 0};
    try {
        const auto& image = a.image();
        if (!image) return unreadable;

        const auto rsrc = std::find_if(image->sections.begin(), image->sections.end(),
                                       [](const pe::Section& s) { return s.name == ".rsrc"; });
        if (rsrc == image->sections.end()) {
            // Every key but the last is reported missing.
            VsInfoResult r{"", 1, -1};
            // That gives fourteen lines, from "StringFileInfo" to "TranslationString".
            for (size_t i = 0; i + 1 < kKeys.size(); ++i) {
                r.block += notFoundLine(kKeys[i]);
                ++r.notFound;
            }
            return r;
        }
        const auto match = findVersionKey(rsrc->data);
        if (!match) return unreadable;
        return walkBlock(rsrc->data, *match);
    } catch (const std::bad_alloc&) {
        throw;  // memory that ran out is the host's to judge, not this step's failure
    } catch (const std::exception&) {
        // Any other exception, including walkBlock's Failures, ends here rather than leaving the
        // step.
        return {"", 2, 0};
    }
}

}  // namespace xk
