// Any bytes through the PE reader, its import walk and header read, and
// through every executable inspector of one analysis of those bytes, in the
// engine's order: version information, section entropy, the entry point and
// its packer search, the feature row with its imports. Each inspector catches
// its own failures, so none may leave it.
#include <cstdint>
#include <span>
#include <string_view>

#include "pe/pe.hpp"
#include "xk/analysis.hpp"
#include "xk/packer.hpp"
#include "xk/pe_inspectors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    if (const auto img = pe::parse(bytes)) {
        (void)pe::forEachImport(*img, [](std::string_view, std::string_view) {});
    }
    (void)pe::readHeaders(bytes);

    // One engine for the whole fuzzing process, as for a run.
    static xk::Engine engine;
    xk::Analysis a(engine, "input");
    a.content = xk::Content(xk::Bytes(data, data + size));
    (void)xk::vsversioninfo(a);
    (void)xk::entropy2(a);
    (void)xk::entropy(a);
    // The search walks the whole built-in database on each call: only entry
    // points that were read are worth its time.
    const xk::SignatureResult entry = xk::getSignature(a);
    if (!entry.sigHex.empty()) (void)xk::search(entry.sigHex, a.markerSectionFound);
    (void)xk::extract(a, true);
    (void)xk::imp(a);
    return 0;
}

#include "replay_main.hpp"
