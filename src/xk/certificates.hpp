// The Authenticode certificate table of a PE file and the certificate step's
// reading of the report it gives: pure functions over the file's bytes, so
// that the engine's step only appends and stores what they return.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pe/pe.hpp"

namespace xk {

// The certificate report of a PE file: the "Certificates: None found." line
// when the file has no certificate table, the certificate block of its first
// entry, or an empty text when the file is refused or anything on the way
// fails. The image must come from file.
std::string getCertificates(const pe::Image& image, std::span<const uint8_t> file);
// The same for a file not yet read as a PE file.
std::string getCertificates(std::span<const uint8_t> file);

// What the certificate step takes from the report.
struct CertificateFindings {
    int64_t certsLen = 0;   // the report's length in bytes
    int64_t certCount = 0;  // the "Certificate_Count" value; 0 without one
    bool certCheck = true;  // off when a Subject line lacks CN=, O= or C=
};
CertificateFindings readCertificates(std::string_view report);

}  // namespace xk
