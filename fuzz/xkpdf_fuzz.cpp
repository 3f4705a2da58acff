// Any bytes through the PDF keyword counter and the PDF model's row. The
// counts must not depend on how the bytes are cut into pieces, and the file
// read by path must give the line of the bytes handed over. Seed inputs: the
// PDFs in tests/fixtures/xkpdf.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

#include <unistd.h>

#include "xk/pdf_row.hpp"
#include "xkpdf/xkpdf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);

    xkpdf::Counter whole;
    whole.feed(bytes);
    // Piece sizes from 1 to 64, taken from the input so that the fuzzer
    // steers them.
    xkpdf::Counter pieces;
    const size_t piece = size == 0 ? 1 : 1 + data[0] % 64;
    for (size_t i = 0; i < size; i += piece) pieces.feed(bytes.subspan(i, std::min(piece, size - i)));
    if (whole.counts() != pieces.counts()) std::abort();

    // One scratch file per process; the process id keeps parallel workers
    // (-jobs) off each other's input.
    static const std::string path = "xkpdf_fuzz." + std::to_string(::getpid()) + ".input";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::string line = xkpdf::PdfidBytes(path, bytes);
    if (xkpdf::Pdfid(path) != line) std::abort();

    if (xk::pdfRow(line).size() != 10 && line != xkpdf::kNotPdf) std::abort();
    (void)xk::pdfRow(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}

#include "replay_main.hpp"
