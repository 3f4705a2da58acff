// Any bytes through the master digest list's reader and search, against the
// plain reader of the tests (the whole text decoded, then parsed): the same
// keys or the same line, whatever the size of the pieces the bytes come in.
// Kept inputs: tests/fixtures/md/.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plugin_qor/md.hpp"
#include "plugin_qor/md_reference.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const md_reference::Read want = md_reference::read(input);
    plugin_qor::ListRead whole;
    for (const size_t piece : {size_t{1}, size_t{3}, plugin_qor::kDigestListPieceBytes}) {
        plugin_qor::ListRead r = plugin_qor::readKeys(input, piece);
        md_reference::Read got{{}, r.rejectedLine};
        for (size_t i = 0; i < r.keys.size(); ++i) got.keys.emplace_back(r.keys[i]);
        if (!(got == want) || r.readError != 0) std::abort();
        whole = std::move(r);
    }
    // The search must end on any list, sorted or not, and find no digest
    // that the list lacks.
    for (const std::string& q : {std::string("0"), std::string(64, 'f'), std::string()}) {
        bool held = false;
        for (const std::string& k : want.keys) held = held || k == q;
        if (plugin_qor::MD(whole.keys, q) == "True" && !held) std::abort();
    }
    for (const std::string& k : want.keys) (void)plugin_qor::MD(whole.keys, k);
    return 0;
}

#include "replay_main.hpp"
