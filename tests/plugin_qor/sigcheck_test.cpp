/*
 * Tests how the checker's text output becomes a SigCheckResult, how its argument list is built,
 * the whole call against a program copied into a temporary working folder, and the child-process
 * runner beneath that call. The fixture's copied program is steered through STANDIN_REPLY (a file
 * whose text it writes back) and STANDIN_STATUS (its exit status), and it records the arguments it
 * received in the file named by STANDIN_ARGS. Every fixture test depends on SetUp having changed
 * into the temporary folder, because sigCheck runs the checker by a path relative to the working
 * folder.
 */
#include "plugin_qor/sigcheck.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "xk/xk.hpp"
#include "xky/xky.hpp"

namespace {

namespace fs = std::filesystem;
using plugin_qor::SigCheckResult;

// Each case pairs raw checker output with the expected status, catalog flag and detection text;
// when the output has no detection line, the detection text stays "DNA".
TEST(SigCheckOutput, StatusCatalogAndScore) {
    struct Case {
        const char* what;
        std::string output;
        SigCheckResult want;
    } cases[] = {
        {"signed", "c:\\a.exe:\n\tVerified:\tSigned\n", {"Signed", false, "DNA"}},
        {"unsigned is not signed", "\tVerified:\tUnsigned\n", {"Unsigned", false, "DNA"}},
        {"revoked wins over signed", "\tVerified:\tSigned, but explicitly revoked by its issuer\n",
         {"Revoked", false, "DNA"}},
        {"expired wins whatever else", "\tVerified:\tA certificate chain is not time valid. Unsigned Signed\n",
         {"Expired", false, "DNA"}},
        {"none of the four", "\tVerified:\tThe digital signature of the object did not verify.\n",
         {"Error", false, "DNA"}},
        {"the tests are case-sensitive", "\tVerified:\tsigned\n", {"Error", false, "DNA"}},
        {"no Verified line", "\tPublisher:\tn/a\n", {"Error", false, "DNA"}},
        {"only the first Verified counts", "\tVerified:\tUnsigned\n\tVerified:\tSigned\n",
         {"Unsigned", false, "DNA"}},
        {"a second Verified on the line ends the text", "\tVerified:\tUnsigned Verified: Signed\n",
         {"Unsigned", false, "DNA"}},
        {"the last line needs no line end", "\tVerified:\tSigned", {"Signed", false, "DNA"}},
        {"catalog under CatRoot",
         "\tVerified:\tSigned\r\n\tCatalog:\tC:\\Windows\\system32\\CatRoot\\{F750E6C3}\\Package.cat\r\n",
         {"Signed", true, "DNA"}},
        {"catalog naming the file itself", "\tVerified:\tSigned\n\tCatalog:\tC:\\tools\\a.exe\n",
         {"Signed", false, "DNA"}},
        {"CatRoot on a later line does not count", "\tCatalog:\tC:\\tools\\a.exe\nC:\\Windows\\CatRoot\\x.cat\n",
         {"Error", false, "DNA"}},
        {"detections", "\tVerified:\tSigned\n\tVT detection:\t3/72\n\tVT link:\thttps://example.org/\n",
         {"Signed", false, "3 of 72"}},
        {"detections with a backslash, carriage return trimmed", "\tVT detection:\t0\\70\r\n",
         {"Error", false, "0 of 70"}},
        {"service not reached",
         "\tVerified:\tUnsigned\n\tVT detection:\tThe server name or address could not be resolved\n",
         {"Unsigned", false, "CNR"}},
        {"empty detection text", "\tVT detection:\n", {"Error", false, ""}},
    };
    // The case label is streamed after the check, so a failure names the case that broke.
    for (const Case& c : cases) EXPECT_EQ(plugin_qor::parseSigCheck(c.output), c.want) << c.what;
}

TEST(SigCheckOutput, Arguments) {
    // sigCheckArgs puts "." and the platform separator before the program name, so the checker is
    // always run from the working folder and never looked up on the search path.
    const std::string prog = std::string(".") + platform::kSep + "sigcheck64.exe";
    const std::vector<std::string> plain = {prog, "-a", "-e", "-i", "-nobanner", "-accepteula", "dir/a b.exe"};
    std::vector<std::string> withVt = plain;
    // The query flag goes just before the file path, which stays the last argument.
    withVt.insert(withVt.end() - 1, "-vt");
    // The path "dir/a b.exe" is kept as one argument, space and all.
    EXPECT_EQ(plugin_qor::sigCheckArgs("sigcheck64.exe", "pscFlag", "dir/a b.exe"), plain);
    EXPECT_EQ(plugin_qor::sigCheckArgs("sigcheck64.exe", "pscvtFlag", "dir/a b.exe"), withVt);
    // Only the exact plain tag leaves the query out.
    EXPECT_EQ(plugin_qor::sigCheckArgs("sigcheck64.exe", "", "dir/a b.exe"), withVt);
}

// The stand-in installed as the checker in a fresh working folder; its
// answers are chosen through its environment.
class Checker : public ::testing::Test {
protected:
    // The old working folder is saved before the change so that TearDown can restore it, and the
    // program is copied under the checker's name so that sigCheck finds it as ./sigcheck64.exe.
    void SetUp() override {
        saved_ = fs::current_path();
        fs::current_path(dir_.path());
        fs::copy_file(SORVANE_CHECKER_STANDIN, "sigcheck64.exe");
        ::setenv("STANDIN_ARGS", (dir_.path() / "args.txt").c_str(), 1);
    }
    // All three variables are cleared so that a reply or status set here cannot reach later tests,
    // and the working folder is restored before the members, including the temporary folder, are
    // destroyed.
    void TearDown() override {
        for (const char* v : {"STANDIN_ARGS", "STANDIN_REPLY", "STANDIN_STATUS"}) ::unsetenv(v);
        fs::current_path(saved_);
    }
    // The reply text goes into reply.txt, and the variable receives that file's path; the status
    // defaults to 0.
    void reply(const std::string& text, int status = 0) {
        ::setenv("STANDIN_REPLY", dir_.write("reply.txt", text).c_str(), 1);
        ::setenv("STANDIN_STATUS", std::to_string(status).c_str(), 1);
    }
    // From the expectations below, the recorded file holds the argument count after the program
    // name, then one argument per line.
    std::string args() const { return testsupport::readFile(dir_.path() / "args.txt"); }

    testsupport::TempDir dir_;
    fs::path saved_;
};

TEST_F(Checker, StandInIsRatedGood) {
    // Native code of ours with no needle word and no rule match: level 1.
    xky::init();
    xk::Engine engine;
    EXPECT_EQ(xk::Xkd(engine, "sigcheck64.exe", "quiet").code, 1);
}

TEST_F(Checker, AnswersAndArguments) {
    // Banner and blank lines come before the result and are ignored. The catalog path under
    // CatRoot sets the flag, and "3/72" is reported as "3 of 72".
    reply("\nSigcheck v2.90\n\nc:\\x:\n\tVerified:\tSigned\n\tCatalog:\tC:\\Windows\\system32\\CatRoot\\{F7}\\a.cat\n"
          "\tVT detection:\t3/72\n");
    EXPECT_EQ(plugin_qor::sigCheck("in dir/a.exe", "sigcheck64.exe", "pscvtFlag"), (SigCheckResult{"Signed", true, "3 of 72"}));
    // Seven arguments: five fixed flags, then "-vt" for the query tag, then the path with its
    // space.
    EXPECT_EQ(args(), "7\n-a\n-e\n-i\n-nobanner\n-accepteula\n-vt\nin dir/a.exe\n");
}

TEST_F(Checker, NonZeroExitStatusIsParsedAsUsual) {
    // Exit status 1 does not stop the output from being parsed.
    reply("\tVerified:\tUnsigned\n", 1);
    EXPECT_EQ(plugin_qor::sigCheck("a.exe", "sigcheck64.exe", "pscFlag"), (SigCheckResult{"Unsigned", false, "DNA"}));
    // Without the query flag, six arguments are recorded.
    EXPECT_EQ(args(), "6\n-a\n-e\n-i\n-nobanner\n-accepteula\na.exe\n");
}

TEST_F(Checker, ErrorStreamCountsAsOutput) {
    // A reply line beginning with "2>" goes to the error stream, as the ChildProcess test below
    // shows; it is still parsed because the runner merges both streams.
    reply("2>\tVerified:\tSigned\n");
    EXPECT_EQ(plugin_qor::sigCheck("a.exe", "sigcheck64.exe", "pscFlag"), (SigCheckResult{"Signed", false, "DNA"}));
}

TEST_F(Checker, EmptyOutputIsAnError) {
    // An empty reply yields the Error result and prints nothing to standard output.
    reply("");
    testing::internal::CaptureStdout();
    EXPECT_EQ(plugin_qor::sigCheck("a.exe", "sigcheck64.exe", "pscFlag"), (SigCheckResult{"Error", false, "DNA"}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Checker, MissingCheckerPrintsOneLine) {
    // Without the program, starting it fails with ENOENT, and sigCheck prints one line: a label
    // chosen by the tag, ", 0, ", the program path and the system's error text.
    fs::remove("sigcheck64.exe");
    const std::string prog = std::string(".") + platform::kSep + "sigcheck64.exe";
    for (const char* tag : {"pscFlag", "pscvtFlag"}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(plugin_qor::sigCheck("a.exe", "sigcheck64.exe", tag), (SigCheckResult{"Error", false, "DNA"}));
        const std::string label = std::string(tag) == "pscFlag" ? "SigCheck " : "SigCheck-v ";
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  label + ", 0, " + prog + ": " + platform::errorText(ENOENT) + "\n");
    }
}

TEST(ChildProcess, CombinedOutputInTheOrderWritten) {
    testsupport::TempDir dir;
    const std::string replyFile = dir.write("reply.txt", "one\n2>two\nthree\n2>four\n");
    ::setenv("STANDIN_REPLY", replyFile.c_str(), 1);
    ::setenv("STANDIN_STATUS", "3", 1);
    // Lines to standard output and to the error stream alternate, and they must come back in the
    // order they were written.
    const plugin_qor::RunResult r = plugin_qor::run({SORVANE_CHECKER_STANDIN, "x"});
    ::unsetenv("STANDIN_REPLY");
    ::unsetenv("STANDIN_STATUS");
    EXPECT_EQ(r.output, "one\ntwo\nthree\nfour\n");
    // The streamed message is evaluated only on failure, and only then does error hold a value to
    // dereference.
    EXPECT_FALSE(r.error.has_value()) << *r.error;  // an exit status of 3 is no error
}

TEST(ChildProcess, ArgumentsReachTheProgramUnchanged) {
    testsupport::TempDir dir;
    const std::string argsFile = (dir.path() / "args.txt").string();
    ::setenv("STANDIN_ARGS", argsFile.c_str(), 1);
    // Spaces, shell syntax, quotes, a wildcard and an empty string all reach the program as
    // separate arguments, unexpanded; the first recorded line is their count, 5.
    const plugin_qor::RunResult r = plugin_qor::run({SORVANE_CHECKER_STANDIN, "a b", "$(x)", "'q'", "*", ""});
    ::unsetenv("STANDIN_ARGS");
    EXPECT_FALSE(r.error.has_value());
    EXPECT_EQ(testsupport::readFile(argsFile), "5\na b\n$(x)\n'q'\n*\n\n");
}

TEST(ChildProcess, ProgramThatCannotStart) {
    testsupport::TempDir dir;
    const std::string notProgram = dir.write("data.txt", "not a program\n");  // not executable
    const plugin_qor::RunResult missing = plugin_qor::run({(dir.path() / "none").string()});
    ASSERT_TRUE(missing.error.has_value());
    // A path that does not exist reports the path, ": " and the ENOENT text.
    EXPECT_EQ(*missing.error, (dir.path() / "none").string() + ": " + platform::errorText(ENOENT));
    // A data file without execute permission must also fail to start, though its message is not
    // checked.
    EXPECT_TRUE(plugin_qor::run({notProgram}).error.has_value());
}

}  // namespace
