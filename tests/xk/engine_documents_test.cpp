// Office documents and PDFs through the whole analysis: the macro status
// reaches the "Macro" line and the verdict, and PDFs are scored by the
// shipped PDF model.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <time.h>

#include "oleparse/zip_builder.hpp"
#include "xk/analysis.hpp"
#include "xk/engine_fixture.hpp"

namespace {

using xktest::EngineTest;
using xktest::valueOf;

std::string fixture(const std::string& rel) { return std::string(SORVANE_FIXTURES) + "/" + rel; }

unsigned tagOf(const std::string& report) { return static_cast<unsigned>(std::stoul(valueOf(report, "XkTag"))); }

TEST_F(EngineTest, MacroStatusDrivesTheMacroLineAndTheVerdict) {
    const struct {
        const char* file;
        const char* macro;
        bool reason;
        int code;
    } cases[] = {
        // A VBA project was read.
        {"oleparse/vba.doc", "1", true, 6},
        {"oleparse/vba.xls", "1", true, 6},
        {"oleparse/macro.docm", "1", true, 6},
        {"oleparse/vba-compat-004a.doc", "1", true, 6},
        {"oleparse/current/macro-compat-004a.xlsm", "1", true, 6},
        // No project stream.
        {"oleparse/plain.doc", "0", false, 1},
        {"oleparse/plain.docx", "0", false, 1},
        // A VBA storage without PROJECT is a project; an entry named
        // Project without one is none.
        {"oleparse/candidates/vba-no-project.doc", "1", true, 6},
        {"oleparse/candidates/project-storage.doc", "0", false, 1},
        // A project whose records the reader cannot follow, and a document
        // saved with a password.
        {"oleparse/sector-outside.doc", "3", true, 6},
        {"oleparse/candidates/encrypted.docm", "3", true, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const xk::XkResult r = xk::Xkd(engine_, fixture(c.file), "quiet");
        EXPECT_EQ(valueOf(r.report, "Majic"), "MOX");
        EXPECT_EQ(valueOf(r.report, "Macro"), c.macro);
        EXPECT_EQ((tagOf(r.report) >> xk::kMacroReason) & 1u, c.reason ? 1u : 0u);
        EXPECT_EQ(r.code, c.code);
    }
}

// A package whose content types are 256 KiB of "<" and one blank, stored
// so that the file is as large as the part, costs about what random bytes
// of its size cost, not the square of the part's length.
TEST_F(EngineTest, CraftedContentTypesCostWhatTheirSizeCosts) {
    oletest::Bytes types((256 << 10) - 1, '<');
    types.push_back(' ');
    oletest::ZipWriter z;
    z.member("[Content_Types].xml", oletest::zipData(types, 0));
    z.member("word/document.xml", oletest::zipData(oletest::bytesOf("<w:document/>")));
    const oletest::Bytes crafted = z.finish();
    std::string noise(crafted.size(), '\0');
    std::mt19937 rng(33);
    for (char& c : noise) c = static_cast<char>(rng());
    const std::string craftedPath = dir_.write("types.docx", std::string(crafted.begin(), crafted.end()));
    const std::string randomPath = dir_.write("random.bin", noise);
    // The time is the thread's own processor time, which other work on a busy
    // machine does not add to, and each file keeps its fastest of fifteen runs
    // taken in turns.
    const auto cpuNow = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    using Duration = std::chrono::nanoseconds;
    const auto timed = [&](const std::string& path, Duration& fastest) {
        const Duration start = cpuNow();
        const xk::XkResult r = xk::Xkd(engine_, path, "quiet");
        fastest = std::min(fastest, cpuNow() - start);
        return valueOf(r.report, "Macro");
    };
    Duration craftedTime = Duration::max();
    Duration randomTime = Duration::max();
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(timed(craftedPath, craftedTime), "0");
        timed(randomPath, randomTime);
    }
    EXPECT_LT(craftedTime, 5 * randomTime)
        << std::chrono::duration_cast<std::chrono::microseconds>(craftedTime).count() << " us against "
        << std::chrono::duration_cast<std::chrono::microseconds>(randomTime).count() << " us, " << crafted.size()
        << " bytes";
}

TEST_F(EngineTest, PdfModelRanksJavaScriptAbovePlain) {
    // PDFs get no score lines: the model shows in the level alone.
    const xk::XkResult plain = xk::Xkd(engine_, fixture("xkpdf/plain.pdf"), "quiet");
    const xk::XkResult js = xk::Xkd(engine_, fixture("xkpdf/javascript.pdf"), "quiet");
    for (const xk::XkResult* r : {&plain, &js}) {
        EXPECT_EQ(valueOf(r->report, "Majic"), "PDF");
        EXPECT_EQ(valueOf(r->report, "Xk Percentage"), "");
        EXPECT_EQ(valueOf(r->report, "YaraCount"), "");
        EXPECT_GE(r->code, 1);
    }
    EXPECT_GT(js.code, plain.code);
}

// Small PDFs as people write them by hand, with a library or with an office
// program or a browser share their keyword counts with many small malicious
// files (tagged exports and prints add objects without streams); the model
// must still keep them below "suspicious high", and a single script,
// wherever it runs from, must still make a small PDF "malicious critical".
TEST_F(EngineTest, PdfModelKeepsSmallDocumentsLowAndScriptsHigh) {
    const struct {
        const char* file;
        bool script;
    } cases[] = {
        {"xkpdf/plain.pdf", false},               // one page of text, five objects
        {"xkpdf/documents/info.pdf", false},      // the same with an Info dictionary
        {"xkpdf/documents/image.pdf", false},     // a page that only shows an image
        {"xkpdf/documents/form.pdf", false},      // two pages with a text field each
        {"xkpdf/documents/tagged.pdf", false},    // a letter exported by LibreOffice as a tagged PDF
        {"xkpdf/documents/chromium.pdf", false},  // a receipt printed to PDF by Chromium
        {"xkpdf/documents/js-open.pdf", true},    // a script run on opening
        {"xkpdf/documents/js-names.pdf", true},   // a script in the names tree
        {"xkpdf/documents/js-page.pdf", true},    // a script run when the page opens
        {"xkpdf/javascript.pdf", true},           // on opening and in the names tree
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const xk::XkResult r = xk::Xkd(engine_, fixture(c.file), "quiet");
        ASSERT_EQ(valueOf(r.report, "Majic"), "PDF");
        if (c.script) {
            EXPECT_EQ(r.code, 6);
        } else {
            EXPECT_LT(r.code, 4);
        }
    }
}

TEST_F(EngineTest, CertificateCountAndSubjectsReachTheVerdict) {
    const struct {
        const char* file;
        const char* count;  // the report's Certificate_Count, "" for none
        int code;
        const char* word;
    } cases[] = {
        // Two certificates whose Subjects name CN=, O= and C=.
        {"pkcs7/signed-chain.exe", "2", 1, "good"},
        // The second Subject lacks O=.
        {"pkcs7/signed-second-no-o.exe", "2", 6, "malicious critical"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const xk::XkResult r = xk::Xkd(engine_, fixture(c.file), "quiet");
        EXPECT_EQ(valueOf(r.report, "Certificate_Count"), c.count);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(valueOf(r.report, "Xk Result").find(std::string("is likely ") + c.word + "."), std::string::npos);
    }
    // A signature with a signing time gives an empty certificate text.
    const xk::XkResult timed = xk::Xkd(engine_, fixture("pkcs7/signed-chain-signing-time.exe"), "quiet");
    EXPECT_EQ(timed.report.find("Certificate"), std::string::npos);
    // No certificate table at all.
    const xk::XkResult none = xk::Xkd(engine_, fixture("pe/pe32-ordinal-only.exe"), "quiet");
    EXPECT_EQ(valueOf(none.report, "Certificates"), "None found.");
}

}  // namespace
