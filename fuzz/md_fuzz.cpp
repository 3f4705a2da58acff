// Any bytes through the master digest list's decoding, record reader and
// search. Kept inputs: tests/fixtures/md/.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/utf16.hpp"
#include "plugin_qor/md.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    plugin_qor::MasterDigest list;
    list.enabled = true;
    if (auto records = plugin_qor::readRecords(platform::utf16ToUtf8(input))) list.records = std::move(*records);
    // The search must end on any list, sorted or not.
    for (const std::string& q : {std::string("0"), std::string(64, 'f'), std::string()}) (void)plugin_qor::MD(list, q);
    for (const plugin_qor::DigestRecord& r : list.records) (void)plugin_qor::MD(list, plugin_qor::recordKey(r));
    // The raw bytes as text, without the UTF-16 step.
    (void)plugin_qor::readRecords(input);
    return 0;
}

#include "replay_main.hpp"
