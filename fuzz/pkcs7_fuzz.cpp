// Any bytes through the certificate path: the BER normaliser, the DER reader
// of the signed-data structures and the certificate parser, both behind the
// normaliser as the engine calls them and straight on the input.
#include <cstdint>
#include <string>

#include "pkcs7/pkcs7.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    (void)pkcs7::Parse(bytes);
    (void)pkcs7::ber2der(bytes);
    std::string report;
    (void)pkcs7::parseSignedData(bytes, report);
    (void)pkcs7::parseCertificates(bytes);
    return 0;
}

#include "replay_main.hpp"
