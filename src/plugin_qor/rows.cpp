#include "plugin_qor/rows.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "filekind/filekind.hpp"
#include "platform/platform.hpp"
#include "plugin_qor/plugin_qor.hpp"

namespace plugin_qor {

namespace {


// The text as UTF-8 characters, every byte that starts no valid sequence
// turned into U+FFFD, without its last character.
std::string decodeDropLast(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t lastStart = 0;
    for (size_t i = 0; i < s.size();) {
        lastStart = out.size();
        if (size_t len = platform::utf8SequenceLength(s, i); len != 0) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    out.resize(lastStart);
    return out;
}

std::string valueOf(const ReportFields& f, const std::string& key) {
    auto it = f.find(key);
    return it == f.end() ? std::string() : it->second;
}

std::string listForm(const ReportFields& f, const std::string& key) {
    return "[" + valueOf(f, key) + "]";
}

// A column from a report entry: no byte of the value may end or split the
// row.
std::string column(const ReportFields& f, const std::string& key) {
    return "[" + platform::escapeControls(valueOf(f, key)) + "]";
}

// The lines that carry the file's name are read whole: a name may hold
// colons, and a value cut at one would lose the file's row.
bool readWhole(std::string_view key) { return key == "Name" || key == "Xk Result"; }

void removeChars(std::string& s, std::string_view chars) {
    std::erase_if(s, [&](char c) { return chars.find(c) != std::string_view::npos; });
}

// The extension of the path's last element, dot included.
std::string extensionOf(const std::string& path) {
    const std::string name = platform::lastElement(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

CheckerColumns checkerFor(const Run& run, const std::string& path, const std::string& majic, int code,
                          const std::string& md) {
    CheckerColumns cols;
    if (!run.sigEnabled || !run.checkerVerified || (majic != "MZ" && majic != "PDF" && majic != "MOX"))
        return cols;
    // Exactly one checker mode stays in force, the most selective one. QOR
    // copies the switches afresh for every file, so the copies here serve.
    bool plain = run.optSigcheck, all = run.optSigcheckV, alerts = run.optSigcheckVA, unlisted = run.optSigcheckVF;
    if (all || alerts || unlisted) plain = false;
    if (alerts) all = false;
    if (unlisted) all = false;
    if (alerts) unlisted = false;

    bool check = plain || all;
    if (alerts) check = code > 2;
    if (unlisted) check = run.mdEnabled && md != "True";
    return check ? run.signatureCheck(path) : cols;
}

}  // namespace

XkRows failureResult() {
    return XkRows{"Warning: unable to analyze file.", "", "", 7, "DNA"};
}

ReportFields flatten(const std::string& report) {
    std::string s = decodeDropLast(report);
    platform::replaceAll(s, "    ", "");
    platform::replaceAll(s, ",", "");
    platform::replaceAll(s, "\n", ",");
    platform::replaceAll(s, "{", "");
    platform::replaceAll(s, "},", ",");
    platform::replaceAll(s, "}", "");
    platform::replaceAll(s, ",,", ",");
    platform::replaceAll(s, "\"", "");

    ReportFields fields;
    size_t start = 0;
    for (;;) {
        const size_t end = s.find(',', start);
        const std::string_view item =
            std::string_view(s).substr(start, end == std::string::npos ? std::string::npos : end - start);
        const size_t colon = item.find(':');
        if (colon == std::string_view::npos)
            throw Failure("report item without a key: " + std::string(item));
        const std::string_view key = platform::trimUnicodeSpace(item.substr(0, colon));
        const size_t next = readWhole(key) ? std::string_view::npos : item.find(':', colon + 1);
        const std::string_view value =
            item.substr(colon + 1, next == std::string_view::npos ? std::string_view::npos : next - colon - 1);
        fields[std::string(key)] = std::string(platform::trimUnicodeSpace(value));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return fields;
}

std::string vsi(const std::string& strings, const std::string& report) {
    static const char* const keys[] = {
        "Assembly Version", "Comments",       "LegalTrademarks", "TranslationString", "StringFileInfo",
        "CompanyName",      "FileVersion",    "FileDescription", "InternalName",      "LegalCopyright",
        "OriginalFilename", "ProductVersion", "ProductName"};
    if (valueOf(flatten(report), "VSInfo") != "2") return {};

    std::string lines;
    size_t start = 0;
    for (;;) {
        const size_t end = strings.find('\n', start);
        const std::string_view line = std::string_view(strings).substr(
            start, end == std::string::npos ? std::string_view::npos : end - start);
        for (const std::string_view key : keys) {
            const size_t first = line.find(key);
            if (first == std::string_view::npos) continue;
            const size_t from = first + key.size();
            const size_t again = line.find(key, from);
            std::string_view text =
                platform::trimUnicodeSpace(line.substr(from, again == std::string_view::npos ? std::string_view::npos : again - from));
            // The word line's closing quote and the byte before it go.
            text = text.size() < 2 ? std::string_view() : text.substr(0, text.size() - 2);
            lines += pf2(std::string(key) + ": " + std::string(text));
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

XkRows buildRows(const Run& run, const std::string& path, const xk::XkResult& engine, std::string_view fileType,
                 const DigestKeys& digests) {
    if (engine.report.empty()) return failureResult();

    std::string report = engine.report;
    if (engine.strings.size() > 5) report += vsi(engine.strings, report);

    const ReportFields f = flatten(report);
    const std::string result = listForm(f, "Xk Result");
    if (result.size() < 10) return failureResult();
    const size_t likely = result.rfind("likely");
    if (likely == std::string::npos) throw Failure("verdict without a level word: " + result);
    const std::string afterLikely = result.substr(likely + 6);
    const std::string word = "\"" + afterLikely.substr(0, afterLikely.find('.')) + "\"";

    std::string date = valueOf(f, "Xk Report Date");
    platform::replaceAll(date, ";", ":");

    std::string md = "DNA";
    if (run.mdEnabled) {
        std::string sha = listForm(f, "SHA256");
        removeChars(sha, "[]");
        md = run.masterDigestAnswer(digests, sha);
    }
    const CheckerColumns checker = checkerFor(run, path, valueOf(f, "Majic"), engine.code, md);

    const auto quoted = [](const std::string& v) { return "\"" + v + "\""; };
    const std::vector<std::string> summary = {
        "[" + platform::escapeControls(date) + "]",
        platform::escapeControls(word),
        column(f, "Name"),
        quoted(platform::escapeName(path)),
        "",
        quoted(platform::escapeName(extensionOf(path))),
        quoted(std::string(fileType)),
        column(f, "Majic"),
        column(f, "File_Sig"),
        column(f, "Size"),
        column(f, "Entropy"),
        column(f, "YaraCount"),
        quoted(column(f, "FilePacker")),
        column(f, "Macro"),
        column(f, "PDB Path"),
        column(f, "Certificate_Count"),
        "",
        column(f, "XkTag"),
        column(f, "SHA256"),
        // The checker's answer is outside text that a viewer shows as it is.
        platform::escapeName(checker.status),
        checker.catRoot ? "true" : "false",
        platform::escapeName(checker.score),
        md,
    };
    // The checker's answer keeps its commas in its column; a comma of the
    // path splits its column, as it always has. Done column by column, the
    // other steps give what they give over the whole row: no column holds
    // a double quote of its own, so none pairs across a comma.
    constexpr size_t kCheckerColumns[] = {19, 21};
    std::string summaryRow;
    for (size_t i = 0; i < summary.size(); ++i) {
        std::string cell = summary[i];
        removeChars(cell, "[]");
        platform::replaceAll(cell, "\"\"", "\"DNA\"");
        if (std::find(std::begin(kCheckerColumns), std::end(kCheckerColumns), i) == std::end(kCheckerColumns))
            platform::replaceAll(cell, ",", "\t");
        summaryRow += (i ? "\t" : "") + cell;
    }

    static const char* const versionKeys[] = {
        "CompanyName",    "FileDescription", "FileVersion",      "LegalTrademarks",
        "InternalName",   "LegalCopyright",  "OriginalFilename", "ProductName",
        "ProductVersion", "Assembly Version", "VarFileInfo",     "TranslationString"};
    std::string versionRow;
    for (const char* key : versionKeys) versionRow += (versionRow.empty() ? "" : ",") + column(f, key);
    for (char& c : versionRow)
        if (c == '[' || c == ']') c = '"';
    platform::replaceAll(versionRow, "\"\"", "\"DNA\"");
    platform::replaceAll(versionRow, ",", "\t");

    std::string text;
    if (run.reportText) text = run.stringsText ? report + engine.strings : report;
    else text = run.stringsOn ? engine.strings : report;

    return XkRows{std::move(text), std::move(versionRow), std::move(summaryRow), engine.code, std::move(md)};
}

XkRows Xk(const Run& run, const std::string& path, const DigestKeys& digests) {
    // The detector reads the engine's bytes: the file is read once.
    std::optional<std::string_view> fileType;
    const xk::XkResult engine = run.engineEntry(path, run.engineVerbose ? "" : "quiet",
                                                [&](std::span<const uint8_t> bytes) { fileType = filekind::extension(bytes); });
    // The engine reads no file above its size limit whole, and one reaches it
    // through a link; the detector needs only the head.
    if (!fileType && !engine.report.empty()) fileType = filekind::extension(xk::readHead(path, filekind::kHeadBytes));
    return buildRows(run, path, engine, fileType.value_or(filekind::extension(std::span<const uint8_t>())), digests);
}

}  // namespace plugin_qor
