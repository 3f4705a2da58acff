// Runs with the signature checker and the master digest list: the stand-in
// checker of the tests (a native program of ours, which the engine rates
// good) installed as sigcheck64.exe in the working folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>

#include "e2e/harness.hpp"
#include "platform/platform.hpp"
#include "support/report_headers.hpp"
#include "support/usage_text.hpp"
#include "support/utf16.hpp"

namespace {

using e2e::split;

namespace fs = std::filesystem;
using e2e::readFile;
using e2e::writeFile;
using testsupport::kSummaryHeader;

const std::string kSep(1, platform::kSep);
const std::string kFixtures = SORVANE_FIXTURES;

const std::string kText = "plain words for the scanner to find in a text file\n";
const std::string kCheckerLines =
    "    -sigcheck    Plugin SigCheck64\n"
    "    -sigcheck-v  Plugin SigCheck64 with VirusTotal - All Files\n"
    "    -sigcheck-va Plugin SigCheck64 with VirusTotal - Alerts Only\n";
const std::string kCheckerVfLine = "    -sigcheck-vf Plugin SigCheck64 with VirusTotal - Files not in MasterDigest\n";
const std::string kReply =
    "\nSigcheck\n\nc:\\in\\file:\n\tVerified:\tSigned\r\n"
    "\tCatalog:\tC:\\Windows\\system32\\CatRoot\\{F750E6C3-38EE-11D1-85E5-00C04FC295EE}\\a.cat\r\n"
    "\tVT detection:\t3/72\r\n";

// Summary-row columns.
enum Col { kName = 2, kFileType = 6, kMajic = 7, kSha = 18, kSigCheck = 19, kCatRoot = 20, kVtScore = 21, kMd = 22 };

using testsupport::utf16le;

class CheckerRun : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = "Reports" + kSep + e2e::reportStem();
        start_.env = {{"STANDIN_ARGS", argsFile().string()}, {"STANDIN_REPLY", (ws_.root() / "reply.txt").string()}};
        writeFile(ws_.root() / "reply.txt", kReply);
    }
    // A run of the program, the stand-in's settings in its environment.
    e2e::Outcome run(const std::vector<std::string>& args) const { return ws_.run(args, start_); }

    fs::path at(const std::string& rel) const { return ws_.work() / rel; }
    fs::path argsFile() const { return ws_.root() / "args.txt"; }
    void installChecker() const { fs::copy_file(SORVANE_CHECKER_STANDIN, at("sigcheck64.exe")); }
    void inputs() const {
        writeFile(at("in/a.txt"), kText);
        fs::copy_file(kFixtures + "/pe/pe32-all-keys.exe", at("in/b.exe"));
        fs::copy_file(kFixtures + "/filekind/qpdf.pdf", at("in/c.pdf"));
    }
    // The master digest list, as an operator's tool writes it: UTF-16 with
    // mark, upper-case digests with a comment after a comma.
    void digestList(const std::vector<std::string>& shas) const {
        std::string text;
        for (std::string sha : shas) {
            for (char& c : sha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            text += "\"" + sha + ",file\"\t1\r\n";
        }
        writeFile(at("MasterDigest.txt"), "\xFF\xFE" + utf16le(text));
    }

    // Summary rows by file name; every row is checked against the header.
    std::map<std::string, std::vector<std::string>> rows(const char* suffix) const {
        const std::string text = readFile(at(base_ + suffix));
        EXPECT_TRUE(text.starts_with(kSummaryHeader)) << suffix;
        std::map<std::string, std::vector<std::string>> out;
        for (const std::string& line : split(text.substr(std::min(text.size(), kSummaryHeader.size())), '\n')) {
            if (line.empty()) continue;
            const std::vector<std::string> cells = split(line, '\t');
            EXPECT_EQ(cells.size(), 23u) << line;
            if (cells.size() == 23) out[cells[kName]] = cells;
        }
        return out;
    }
    // The checker's argument lists, one per run of it.
    std::vector<std::vector<std::string>> checkerRuns() const {
        std::vector<std::vector<std::string>> runs;
        const std::vector<std::string> lines = split(readFile(argsFile()), '\n');
        for (size_t i = 0; i + 1 < lines.size();) {
            const size_t n = std::stoul(lines[i]);
            runs.emplace_back(lines.begin() + i + 1, lines.begin() + i + 1 + n);
            i += n + 1;
        }
        return runs;
    }
    // The digests of the inputs, from a run without plugin options.
    std::map<std::string, std::string> digests() const {
        EXPECT_EQ(run({"-i", "in"}).status, 0);
        std::map<std::string, std::string> out;
        for (const auto& [name, cells] : rows("_Summary.csv")) out[name] = cells[kSha];
        return out;
    }

    e2e::Workspace ws_;
    e2e::Start start_;
    std::string base_;
};

TEST_F(CheckerRun, UsageListsTheOptionsAsPresenceAndVettingDecide) {
    struct Case {
        const char* what;
        std::string checker;  // bytes of sigcheck64.exe; "-" for none, "standin" for ours
        bool list;
        std::string pluginPart;
    } cases[] = {
        {"neither", "-", false, testsupport::kCheckerMissing + "\n" + testsupport::kDigestMissing},
        {"checker only", "standin", false, kCheckerLines + "\n" + testsupport::kDigestMissing},
        {"both", "standin", true, kCheckerLines + kCheckerVfLine + "\n" + testsupport::kDigest},
        {"list only", "-", true, testsupport::kCheckerMissing + "\n" + testsupport::kDigest},
        {"a checker the engine does not rate good", std::string("MZ\0\0\0\0", 6), true,
         testsupport::kCheckerMissing + "\n" + testsupport::kDigest},
        {"a text file as the checker", kText, false, testsupport::kCheckerMissing + "\n" + testsupport::kDigestMissing},
    };
    for (const Case& c : cases) {
        fs::remove(at("sigcheck64.exe"));
        fs::remove(at("MasterDigest.txt"));
        if (c.checker == "standin") installChecker();
        else if (c.checker != "-") writeFile(at("sigcheck64.exe"), c.checker);
        if (c.list) digestList({});
        const e2e::Outcome r = run({"-h"});
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.out, e2e::kStartLine + "Usage of Sorvane.exe:\n" + testsupport::kPluginUsageTop + c.pluginPart + "\n")
            << c.what;
    }
}

TEST_F(CheckerRun, CheckerAndDigestColumnsAndTheDigestReport) {
    inputs();
    const auto sha = digests();
    installChecker();
    digestList({sha.at("b.exe")});
    const e2e::Outcome r = run({"-i", "in", "-sigcheck-v", "-md"});
    ASSERT_EQ(r.status, 0) << r.out;

    const auto summary = rows("_Summary.csv");
    ASSERT_EQ(summary.size(), 3u);
    struct Want {
        const char* name;
        const char* fileType;
        const char* majic;
        std::vector<std::string> columns;  // SigCheck, CatRoot, VT_Score, MD
    } wants[] = {
        {"a.txt", "\"-\"", "UNK", {"DNA", "false", "DNA", "False"}},  // not offered to the checker
        {"b.exe", "\"exe\"", "MZ", {"Signed", "true", "3 of 72", "True"}},
        {"c.pdf", "\"pdf\"", "PDF", {"Signed", "true", "3 of 72", "False"}},
    };
    for (const Want& w : wants) {
        const std::vector<std::string>& cells = summary.at(w.name);
        EXPECT_EQ(cells[kFileType], w.fileType) << w.name;
        EXPECT_EQ(cells[kMajic], w.majic) << w.name;
        EXPECT_EQ(std::vector<std::string>(cells.begin() + kSigCheck, cells.end()), w.columns) << w.name;
    }
    // The Digest report holds the files whose digest the list does not hold.
    const auto digest = rows("_Digest.csv");
    ASSERT_EQ(digest.size(), 2u);
    EXPECT_EQ(digest.at("a.txt"), summary.at("a.txt"));
    EXPECT_EQ(digest.at("c.pdf"), summary.at("c.pdf"));

    // Each file checked once, with the query switch of -sigcheck-v. The
    // checker runs as the files are analysed, side by side, so the order of
    // its runs is not the walk's.
    const std::string prog = "." + kSep + "sigcheck64.exe";
    const std::vector<std::string> fixed = {prog, "-a", "-e", "-i", "-nobanner", "-accepteula", "-vt"};
    auto with = [&fixed](const std::string& path) {
        std::vector<std::string> args(fixed.begin() + 1, fixed.end());  // the program path is not an argument
        args.push_back(path);
        return args;
    };
    std::vector<std::vector<std::string>> runs = checkerRuns();
    std::sort(runs.begin(), runs.end());
    EXPECT_EQ(runs, (std::vector<std::vector<std::string>>{with("in" + kSep + "b.exe"),
                                                           with("in" + kSep + "c.pdf")}));
}

TEST_F(CheckerRun, PlainCheckerAndTheFilesNotInTheList) {
    inputs();
    const auto sha = digests();
    installChecker();
    digestList({sha.at("b.exe")});
    writeFile(ws_.root() / "reply.txt", "\tVerified:\tUnsigned\n");
    start_.env.emplace_back("STANDIN_STATUS", "1");  // the checker's exit status does not matter

    // -sigcheck: every offered file, without the query.
    ASSERT_EQ(run({"-i", "in", "-sigcheck"}).status, 0);
    auto summary = rows("_Summary.csv");
    ASSERT_EQ(summary.size(), 3u);
    for (const char* name : {"b.exe", "c.pdf"})
        EXPECT_EQ(std::vector<std::string>(summary.at(name).begin() + kSigCheck, summary.at(name).end()),
                  (std::vector<std::string>{"Unsigned", "false", "DNA", "DNA"}))
            << name;
    const auto runs = checkerRuns();
    ASSERT_EQ(runs.size(), 2u);
    for (const auto& args : runs) EXPECT_EQ(std::count(args.begin(), args.end(), "-vt"), 0);

    // -sigcheck-vf with -md: only the offered file whose digest the list lacks.
    fs::remove(argsFile());
    ASSERT_EQ(run({"-i", "in", "-sigcheck-vf", "-md"}).status, 0);
    summary = rows("_Summary.csv");
    EXPECT_EQ(summary.at("b.exe")[kSigCheck], "DNA");
    EXPECT_EQ(summary.at("c.pdf")[kSigCheck], "Unsigned");
    ASSERT_EQ(checkerRuns().size(), 1u);
    EXPECT_EQ(checkerRuns()[0].back(), "in" + kSep + "c.pdf");
}

TEST_F(CheckerRun, WarningsThatEndTheRun) {
    inputs();
    struct Case {
        const char* what;
        std::string checker;  // "-" none, "standin" ours, else the bytes
        bool list;
        std::vector<std::string> options;
        const char* warning;
    } cases[] = {
        {"checker missing", "-", true, {"-sigcheck"}, "Warning: Plugin SigCheck not verified or authorized."},
        {"checker not rated good", std::string("MZ\0\0\0\0", 6), true, {"-sigcheck-va"},
         "Warning: Plugin SigCheck not verified or authorized."},
        {"list missing for -md", "standin", false, {"-sigcheck", "-md"}, "Warning: Plugin MasterDigest does not exist."},
        {"list missing for -sigcheck-vf", "standin", false, {"-sigcheck-vf"},
         "Warning: Plugin sigcheck-vf - MasterDigest does not exist."},
    };
    for (const Case& c : cases) {
        fs::remove(at("sigcheck64.exe"));
        fs::remove(at("MasterDigest.txt"));
        // A run that a warning ends changes nothing: the reports and text
        // reports of the good run before it stay as they were.
        ASSERT_EQ(run({"-i", "in", "-Xk-r"}).status, 0);
        const auto before = e2e::folderContents(at("Reports"));
        ASSERT_TRUE(before.count(e2e::reportStem() + "_All.csv")) << c.what;
        if (c.checker == "standin") installChecker();
        else if (c.checker != "-") writeFile(at("sigcheck64.exe"), c.checker);
        if (c.list) digestList({});
        std::vector<std::string> args = {"-i", "in"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const e2e::Outcome r = run(args);
        EXPECT_EQ(r.status, 2) << c.what;
        EXPECT_TRUE(r.out.ends_with("\n" + std::string(c.warning) + "\n")) << c.what << ": " << r.out;
        EXPECT_EQ(e2e::folderContents(at("Reports")), before) << c.what;
    }
    EXPECT_FALSE(fs::exists(argsFile()));  // the checker never ran
}

// Outside texts are escaped as names are: the checker's answer in the
// VT_Score column, which keeps its commas in its column, and the names of a
// signed file's certificates in its text report. A change of writing
// direction, a line separator or a next-line control would have a viewer
// show something else than what stands there.
TEST_F(CheckerRun, OutsideTextsAreEscapedAsNames) {
    fs::create_directories(at("in"));
    fs::copy_file(kFixtures + "/pkcs7/signed-bidi.exe", at("in/signed.exe"));
    installChecker();
    const std::string rlo = "\xE2\x80\xAE", ls = "\xE2\x80\xA8", nel = "\xC2\x85";
    const std::string eRlo = "\\xE2\\x80\\xAE", eLs = "\\xE2\\x80\\xA8", eNel = "\\xC2\\x85";
    struct Case {
        std::string detection;
        std::string score;
    } cases[] = {
        {"3/72, scanned 12/15/2026", "3 of 72, scanned 12 of 15 of 2026"},
        {"0/72 " + rlo + "txt.exe", "0 of 72 " + eRlo + "txt.exe"},
        {"0/72" + ls + "signed.exe is likely good." + nel + "\"x\"", "0 of 72" + eLs + "signed.exe is likely good." + eNel +
                                                                       "\\x22x\\x22"},
    };
    for (const Case& c : cases) {
        writeFile(ws_.root() / "reply.txt", "\tVerified:\tSigned\r\n\tVT detection:\t" + c.detection + "\r\n");
        ASSERT_EQ(run({"-i", "in", "-sigcheck-v", "-Xk-r"}).status, 0) << c.detection;
        const auto summary = rows("_Summary.csv");  // every row of 23 columns
        ASSERT_EQ(summary.size(), 1u) << c.detection;
        EXPECT_EQ(summary.at("signed.exe")[kVtScore], c.score);
        EXPECT_EQ(summary.at("signed.exe")[kSigCheck], "Signed");
    }

    const std::vector<std::string> all = split(readFile(at(base_ + "_All.csv")), '\n');
    ASSERT_EQ(all.size(), 3u);  // the header row, one row and the empty rest
    const std::vector<std::string> cells = split(all[1], '\t');
    ASSERT_EQ(cells.size(), 36u) << all[1];
    const std::string text = readFile(at(cells[35].substr(1, cells[35].size() - 2)));
    const std::string name = "CN=Sorvane " + eRlo + "exe.txt" + eNel + "Signer,O=Sorvane" + eLs + "Works,C=US";
    EXPECT_NE(text.find("\n    \"Subject\":\" " + name + "\",\n    \"Issuer\":\" " + name + "\",\n"), std::string::npos)
        << text;
    for (const std::string& raw : {rlo, ls, nel}) EXPECT_EQ(text.find(raw), std::string::npos);
}

// A list that the reader rejects, and one that cannot be read: the run goes
// on with no digest listed, every analysed file in the Digest report, and
// says so once, on a line of its own; the rest of the console is that of a
// run with a valid list that lists none of the files.
TEST_F(CheckerRun, ListThatListsNoDigestIsReportedOnce) {
    inputs();
    const auto sha = digests();
    const std::string upper = [&] {
        std::string u = sha.at("b.exe");
        for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return u;
    }();
    // The console without the completed-time line, which may differ by a second.
    const auto steady = [](std::string out) {
        const size_t at = out.find("\nCompleted time ");
        if (at != std::string::npos) out.erase(at + 1, out.find('\n', at + 1) - at);
        return out;
    };
    struct Case {
        const char* what;
        std::string bytes;  // "" for a folder in the list's place
        std::string warning;
    } cases[] = {
        {"a stray quote on line 3", "\xFF\xFE" + utf16le(upper + "\t1\r\n\r\n\"x\"y\t1\r\n"),
         "Warning: Plugin MasterDigest - MasterDigest.txt has a format error at line 3; no digest is listed."},
        {"a record with a field more on line 2", utf16le("\"" + upper + ",b.exe\"\t1\r\nx\t1\t2\r\n"),
         "Warning: Plugin MasterDigest - MasterDigest.txt has a format error at line 2; no digest is listed."},
        {"a folder in the list's place", "",
         "Warning: Plugin MasterDigest - MasterDigest.txt cannot be read: " + platform::errorText(EISDIR)},
    };
    // -c=false: the engine's verdict lines without the progress line.
    for (const char* count : {"", "-c", "-c=false"}) {
        const bool progress = std::string(count) == "-c";
        std::vector<std::string> args = {"-i", "in", "-md"};
        if (*count) args.push_back(count);
        digestList({std::string(64, '0')});
        const e2e::Outcome valid = run(args);
        ASSERT_EQ(valid.status, 0);
        for (const Case& c : cases) {
            fs::remove_all(at("MasterDigest.txt"));
            if (c.bytes.empty()) fs::create_directory(at("MasterDigest.txt"));
            else writeFile(at("MasterDigest.txt"), c.bytes);
            const e2e::Outcome r = run(args);
            EXPECT_EQ(r.status, 0) << c.what;
            // With -c the file's progress line stands open before it.
            const std::string line = (progress ? "\n" : "") + c.warning + "\n";
            const size_t found = r.out.find(line);
            ASSERT_NE(found, std::string::npos) << c.what << ": " << r.out;
            EXPECT_EQ(r.out.find(c.warning, found + line.size()), std::string::npos) << c.what << ": once";
            if (!progress) {
                EXPECT_EQ(r.out[found - 1], '\n') << c.what;
            }
            std::string rest = r.out;
            rest.erase(found, line.size());
            EXPECT_EQ(steady(rest), steady(valid.out)) << c.what;
            const auto digest = rows("_Digest.csv");
            EXPECT_EQ(digest.size(), 3u) << c.what;
            for (const auto& [name, cells] : digest) EXPECT_EQ(cells[kMd], "False") << c.what << " " << name;
        }
        fs::remove_all(at("MasterDigest.txt"));
    }
}

// A checker that was vetted but cannot be started (here: it is not
// executable): one line per checked file, and the scan goes on.
TEST_F(CheckerRun, CheckerThatCannotBeStarted) {
    writeFile(at("in/b.pdf"), "%PDF-1.4\n%%EOF\n");
    writeFile(at("in/c.pdf"), "%PDF-1.5\n%%EOF\n");
    installChecker();
    fs::permissions(at("sigcheck64.exe"), fs::perms::owner_read | fs::perms::group_read);
    const e2e::Outcome r = run({"-i", "in", "-sigcheck"});
    ASSERT_EQ(r.status, 0);
    const std::string line = "SigCheck , 0, ." + kSep + "sigcheck64.exe: " + platform::errorText(EACCES) + "\n";
    size_t lines = 0;
    for (size_t at = r.out.find(line); at != std::string::npos; at = r.out.find(line, at + 1)) ++lines;
    EXPECT_EQ(lines, 2u) << r.out;
    const auto summary = rows("_Summary.csv");
    ASSERT_EQ(summary.size(), 2u);
    for (const auto& [name, cells] : summary)
        EXPECT_EQ(std::vector<std::string>(cells.begin() + kSigCheck, cells.end()),
                  (std::vector<std::string>{"Error", "false", "DNA", "DNA"}))
            << name;
}

TEST(FileTypeColumn, NamesTheKindsOfRealFiles) {
    e2e::Workspace ws;
    const std::pair<const char*, const char*> files[] = {
        {"magick.png", "png"},  {"magick.webp", "webp"},     {"sox.wav", "wav"},   {"sox.flac", "flac"},
        {"zip-word.docx", "docx"}, {"zip-text.odt", "odt"}, {"zip-book.epub", "zip"}, {"ustar.tar", "tar"},
        {"zstd.zst", "zst"},    {"coreutils.elf", "elf"},   {"dejavu.ttf", "ttf"}, {"dpkg.deb", "deb"},
    };
    fs::create_directory(ws.work() / "in");
    for (const auto& [name, kind] : files) fs::copy_file(kFixtures + "/filekind/" + name, ws.work() / "in" / name);
    ASSERT_EQ(ws.run({"-i", "in"}).status, 0);
    const std::string text = readFile(ws.work() / ("Reports" + kSep + e2e::reportStem() + "_Summary.csv"));
    std::map<std::string, std::string> kinds;
    for (const std::string& line : split(text, '\n')) {
        const std::vector<std::string> cells = split(line, '\t');
        if (cells.size() == 23) kinds[cells[kName]] = cells[kFileType];
    }
    for (const auto& [name, kind] : files) EXPECT_EQ(kinds[name], "\"" + std::string(kind) + "\"") << name;
}

}  // namespace
