// Any text as a forest model: read it, then vote on a PDF-like number row,
// an executable-like text row and a row shorter than the trees may read.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "xk/forest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const xk::Forest forest = xk::readForest(text);
    const xk::Row numbers{3.0, 1.0, 1.0, 1.0, 1.0, 0.0, 0.0, 1.0, 0.0, 8.0, NAN, -1.0};
    const xk::Row texts{std::string("332"), std::string("224"), std::string("258"), std::string("4194304"),
                        std::string("6"), std::string("0"), std::string("2"), std::string("33088"),
                        std::string("1048576"), std::string("0.1"), std::string("0.2"), std::string("0.0"),
                        std::string("0.0"), std::string("0")};
    const xk::Row shortRow{std::string("error")};
    for (const bool pdfMode : {false, true}) {
        (void)forest.Predicate(numbers, pdfMode);
        (void)forest.Predicate(texts, pdfMode);
        (void)forest.Predicate(shortRow, pdfMode);
    }
    return 0;
}

#include "replay_main.hpp"
