#include "plugin_qor/sigcheck.hpp"

#include <cstdio>
#include <exception>
#include <new>

#include "platform/console.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"

namespace plugin_qor {

namespace {

// The text after the first label up to the line end (or up to the first of
// the stops), trimmed; none when the label does not occur.
std::optional<std::string> labelled(std::string_view output, std::string_view label, bool labelEndsIt) {
    const size_t at = output.find(label);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = output.substr(at + label.size());
    rest = rest.substr(0, rest.find('\n'));
    if (labelEndsIt) rest = rest.substr(0, rest.find(label));
    return std::string(platform::trimUnicodeSpace(rest));
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }


}  // namespace

RunResult run(const std::vector<std::string>& args) {
    platform::ChildOutput child = platform::runCombined(args);
    RunResult r{std::move(child.output), std::nullopt};
    if (child.err != 0) r.error = std::move(child.error);
    return r;
}

std::vector<std::string> sigCheckArgs(const std::string& checkerApp, const std::string& checkerTag,
                                      const std::string& path) {
    std::vector<std::string> args = {std::string(".") + platform::kSep + checkerApp, "-a", "-e", "-i", "-nobanner",
                                     "-accepteula"};
    if (checkerTag != "pscFlag") args.push_back("-vt");
    args.push_back(path);
    return args;
}

SigCheckResult parseSigCheck(std::string_view output) {
    SigCheckResult r{"Error", false, "DNA"};
    // Checked in this order, a later hit replacing an earlier one; the tests
    // are case-sensitive, so "Unsigned" does not hold "Signed".
    if (const auto text = labelled(output, "Verified:", true)) {
        if (contains(*text, "Signed")) r.status = "Signed";
        if (contains(*text, "Unsigned")) r.status = "Unsigned";
        if (contains(*text, "explicitly revoked")) r.status = "Revoked";
        if (contains(*text, "chain is not time valid")) r.status = "Expired";
    }
    if (const auto text = labelled(output, "Catalog:", false)) r.catalog = contains(*text, "\\CatRoot\\");
    if (const auto text = labelled(output, "VT detection:", false)) {
        std::string score = *text;
        platform::replaceAll(score, "/", " of ");
        platform::replaceAll(score, "\\", " of ");
        r.score = contains(score, "The server name or address") ? "CNR" : score;
    }
    return r;
}

SigCheckResult sigCheck(const std::string& path, const std::string& checkerApp, const std::string& checkerTag) {
    try {
        const std::vector<std::string> args = sigCheckArgs(checkerApp, checkerTag, path);
        const RunResult ran = run(args);
        if (ran.error) {
            // The middle value is the run's integer result, which is always 0.
            const std::string line = std::string(checkerTag == "pscFlag" ? "SigCheck " : "SigCheck-v ") + ran.output +
                                     ", 0, " + *ran.error + "\n";
            platform::consoleWrite(line);
            return {"Error", false, "DNA"};
        }
        if (ran.output.empty()) return {"Error", false, "DNA"};
        return parseSigCheck(ran.output);
    } catch (const std::bad_alloc&) {
        throw;  // memory that ran out is the host's to judge, not this step's failure
    } catch (const std::exception&) {
        return {"", false, ""};
    }
}

}  // namespace plugin_qor
