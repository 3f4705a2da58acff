// Any bytes through the PE reader, its import walk and header read, and
// through every executable inspector by way of a file.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

#include "xk/pe_inspectors.hpp"
#include "pe/pe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    if (const auto img = pe::parse(bytes)) {
        (void)pe::forEachImport(*img, [](std::string_view, std::string_view) {});
    }
    (void)pe::readHeaders(bytes);

    // The inspectors take paths; one scratch file per process serves. The
    // process id keeps parallel workers (-jobs) off each other's input.
    static const std::string path = "pe_reader_fuzz." + std::to_string(::getpid()) + ".input";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    (void)xk::vsversioninfo(path, false);
    (void)xk::entropy2(path, false);
    (void)xk::getSignature(path, false);
    (void)xk::extract(path, true, false, false);
    std::remove(path.c_str());
    return 0;
}

#include "replay_main.hpp"
