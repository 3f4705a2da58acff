// Any bytes through the compound-file reader and the VBA project records,
// and through the decompressor on its own: failures are the reader's thrown
// Failure and nothing else.
#include <cstdint>
#include <span>

#include "oleparse/oleparse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    try {
        const auto file = oleparse::NewOLEFile(bytes);
        if (file) {
            (void)oleparse::ExtractMacros(*file);
            for (const oleparse::Directory& d : file->Directory) (void)file->GetStream(d.Index);
        }
    } catch (const oleparse::Failure&) {
    }
    try {
        (void)oleparse::DecompressStream(bytes);
    } catch (const oleparse::Failure&) {
    }
    (void)oleparse::ParseFile(bytes);
    return 0;
}

#include "replay_main.hpp"
