/*
 * Drives xk::analyse with inspector steps swapped for ones that each append a line named after
 * themselves, then reads which step lines sit between the B64 Count and XkTag lines. That shows
 * which steps each file kind runs and in what order. It also shows how a compound file's macro
 * status becomes the Macro line, tag reason and result code, which step failures the engine
 * catches and which escape, and what changes once a file passes the analysis size limit.
 */
#include <stdexcept>

#include "xk/engine_fixture.hpp"
#include "xk/steps.hpp"

namespace {

using xktest::EngineTest;
using xktest::keysOf;
using xktest::lineOf;
using xktest::valueOf;

// Steps that only leave a line named after themselves.
xk::Inspectors recording() {
    // Value-initialised, so any step not set here is null. Each set step adds one report line
    // through pf2 keyed by the step's name, which is all stepKeys needs to tell them apart.
    xk::Inspectors s{};
    s.versionInfo = [](xk::Analysis& a) { a.report += xk::pf2("versionInfo: ran"); };
    s.entropy = [](xk::Analysis& a) { a.report += xk::pf2("entropy: ran"); };
    s.entryPoint = [](xk::Analysis& a) { a.report += xk::pf2("entryPoint: ran"); };
    s.certificates = [](xk::Analysis& a) { a.report += xk::pf2("certificates: ran"); };
    // Returns 1, the status that MacroStatusOfCompoundFiles shows leaves the Macro line at 0 with
    // no reason bit.
    s.macroStatus = [](xk::Analysis& a) -> std::optional<int> {
        a.report += xk::pf2("macroStatus: ran");
        return 1;
    };
    s.model = [](xk::Analysis& a) { a.report += xk::pf2("model: ran"); };
    s.scoreLines = [](xk::Analysis& a) { a.report += xk::pf2("scoreLines: ran"); };
    s.ruleScan = [](xk::Analysis& a) { a.report += xk::pf2("ruleScan: ran"); };
    return s;
}

void fail(xk::Analysis&) { throw std::runtime_error("boom"); }

// The keys between the report head and the verdict lines.
std::vector<std::string> stepKeys(const std::string& report) {
    std::vector<std::string> keys = keysOf(report);
    auto from = std::find(keys.begin(), keys.end(), "B64 Count");
    auto to = std::find(keys.begin(), keys.end(), "XkTag");
    // Either key missing, or XkTag ahead of B64 Count, yields an empty list, so a broken report
    // fails the comparison instead of slicing a wrong range.
    if (from == keys.end() || to == keys.end() || to < from) return {};
    return {from + 1, to};
}

using Keys = std::vector<std::string>;

// The kind comes from the leading bytes alone. The Macro and Moxie lines come from the engine
// rather than from the steps, and ELF and Mach-O files get a Warning or Error line where an
// executable runs the model.
TEST_F(EngineTest, StepsRunInOrderForTheirKinds) {
    struct Case {
        const char* name;
        std::string bytes;
        Keys keys;
    } cases[] = {
        {"MZ", "MZ\x90", {"versionInfo", "entropy", "entryPoint", "certificates", "Macro", "Moxie", "model",
                          "scoreLines", "ruleScan"}},
        {"PDF", "%PDF-1.4", {"Macro", "Moxie", "model"}},
        {"ELF", "\x7f" "ELF", {"Macro", "Moxie", "Warning", "ruleScan"}},
        {"MAC", "\xce\xfa\xed\xfe", {"Macro", "Moxie", "Error", "ruleScan"}},
        {"MOX", "PK\x03\x04", {"entropy", "macroStatus", "Macro", "Moxie"}},
        {"UNK", "????", {"entropy", "Macro", "Moxie", "ruleScan"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.write(c.name, c.bytes);
        const xk::XkResult r = xk::analyse(engine_, path, false, "quiet", recording());
        EXPECT_EQ(stepKeys(r.report), c.keys);
        EXPECT_EQ(valueOf(r.report, "Macro"), "0");
    }
}

TEST_F(EngineTest, MacroStatusOfCompoundFiles) {
    struct Case {
        int status;
        const char* line;
        bool reason;
        int code;
    } cases[] = {
        {0, "1", true, 6},  // a VBA project was read
        {1, "0", false, 1},
        {2, "3", true, 6},  // the check failed
    };
    const std::string path = dir_.write("doc", "\xd0\xcf\x11\xe0");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        xk::Inspectors s = recording();
        // Inspectors fields are plain function pointers, as the member pointer in the next test
        // shows, so the lambda cannot capture; a static carries each case's status into it.
        static int status;
        status = c.status;
        s.macroStatus = [](xk::Analysis&) -> std::optional<int> { return status; };
        const xk::XkResult r = xk::analyse(engine_, path, false, "quiet", s);
        EXPECT_EQ(valueOf(r.report, "Macro"), c.line);
        EXPECT_EQ((std::stoul(valueOf(r.report, "XkTag")) >> xk::kMacroReason) & 1, c.reason);
        EXPECT_EQ(r.code, c.code);
    }
}

TEST_F(EngineTest, FailuresAreCaughtOnlyOnceArmed) {
    struct Case {
        const char* name;
        std::string bytes;
        // Pointer to one function-pointer member of Inspectors, so each case can replace a single
        // step with fail.
        void (*xk::Inspectors::*step)(xk::Analysis&);
        bool caught;
    } cases[] = {
        {"rule scan of an executable", "MZ", &xk::Inspectors::ruleScan, true},
        {"rule scan of an ELF file", "\x7f" "ELF", &xk::Inspectors::ruleScan, true},
        {"rule scan of a Mach-O file", "\xcf\xfa\xed\xfe", &xk::Inspectors::ruleScan, true},
        {"rule scan of an unknown kind", "abcd", &xk::Inspectors::ruleScan, true},
        {"version information", "MZ", &xk::Inspectors::versionInfo, false},
        {"model of a PDF", "%PDF", &xk::Inspectors::model, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.write("f", c.bytes);
        xk::Inspectors s = recording();
        s.*c.step = fail;
        engine_.XkStrings();
        // A caught failure prints "yPtr  " and the message, and the result comes back with code 0
        // and every text empty, even the strings that XkStrings turned on.
        if (c.caught) {
            testing::internal::CaptureStdout();
            const xk::XkResult r = xk::analyse(engine_, path, false, "quiet", s);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "yPtr  boom\n");
            EXPECT_EQ(r.code, 0);
            EXPECT_EQ(r.report, "");
            EXPECT_EQ(r.warning, "");
            EXPECT_EQ(r.strings, "");
        } else {
            EXPECT_THROW(xk::analyse(engine_, path, false, "quiet", s), std::runtime_error);
        }
    }
    // A failure inside the macro status itself comes before the catch.
    const std::string doc = dir_.write("doc", "PK\x03\x04");
    xk::Inspectors s = recording();
    s.macroStatus = [](xk::Analysis&) -> std::optional<int> { throw std::runtime_error("boom"); };
    EXPECT_THROW(xk::analyse(engine_, doc, false, "quiet", s), std::runtime_error);
}

TEST_F(EngineTest, TooLargeFiles) {
    // Sparse files around the analysis limit; each is read in full once.
    struct Case {
        const char* name;
        std::string prefix;
        off_t size;
        Keys keys;
        std::string warning;
    } cases[] = {
        {"executable at the limit", "MZ", 100'000'000,
         {"versionInfo", "entropy", "entryPoint", "certificates", "Macro", "Moxie", "model", "scoreLines",
          "ruleScan"},
         ""},
        {"executable past the limit", "MZ", 100'000'001,
         {"versionInfo", "entryPoint", "certificates", "Macro", "Moxie", "scoreLines", "Warning", "ruleScan"},
         "    \"Warning\":\" File is too large for analysis.\",\n"},
        {"ELF past the limit", "\x7f" "ELF", 100'000'001, {"Macro", "Moxie", "Warning", "ruleScan"},
         "    \"Warning\":\" File is too large for analysis.\",\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sparse files put the size on either side of 100,000,000 bytes without writing it all
        // out. One byte past it drops the entropy and model steps from an executable and adds the
        // Warning line. The Xkwords threshold line and its reason bit appear in every case, since
        // all these sizes exceed the word scan limit.
        const std::string path = dir_.sparse("big", c.prefix, c.size);
        const xk::XkResult r = xk::analyse(engine_, path, false, "quiet", recording());
        EXPECT_EQ(stepKeys(r.report), c.keys);
        EXPECT_EQ(r.warning, c.warning);
        EXPECT_EQ(lineOf(r.report, "Xkwords"), "    \"Xkwords\":\" Max Strings Threshold Reached\",\n");
        EXPECT_EQ(valueOf(r.report, "Size"), std::to_string(c.size));
        // The digest still matches sha256sum over the whole file, so the size limit does not cut
        // the hashing short.
        EXPECT_EQ(valueOf(r.report, "SHA256"), xktest::firstWordOf("sha256sum '" + path + "'"));
        EXPECT_EQ((std::stoul(valueOf(r.report, "XkTag")) >> xk::kThresholdReason) & 1, 1u);
    }
}

}  // namespace
