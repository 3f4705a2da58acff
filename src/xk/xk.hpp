// The analysis engine: one file in, a result code, a report text, a warning
// text and the extracted strings out.
#pragma once

#include <string>
#include <string_view>

namespace xk {

inline constexpr const char* kEngineVersion = "Xk v.3.5.16.2";
inline constexpr long long XkFileMax = 100'000'000;
inline constexpr long long XkFileLimit = 10'485'760;

struct XkResult {
    int code = 0;
    std::string report;
    std::string warning;
    std::string strings;
};

// Analyses one file. mode "quiet" keeps the engine's console lines back.
XkResult Xkd(const std::string& path, const std::string& mode);
// The driver behind Xkd; debug is always off in this system.
XkResult xkd(const std::string& path, bool debug, const std::string& mode);

// The engine banner: version, a blank, the build's notice and a line feed.
std::string Xklogo();

// Process-wide switches the host turns on before a file; never turned off.
void Tags();
void XkStrings();

// Report lines: the first ":" of msg becomes the key/value separator.
// pf2 gives an indented line with a trailing comma, pf a block header.
std::string pf2(std::string_view msg);
std::string pf(std::string_view msg);

}  // namespace xk
