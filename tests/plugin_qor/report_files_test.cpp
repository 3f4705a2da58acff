#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "plugin_qor/report_files.hpp"
#include "plugin_qor/reports.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using plugin_qor::ReportFiles;
using plugin_qor::ReportHandling;
using plugin_qor::ReportNames;
using testsupport::readFile;
using testsupport::writeFile;

ReportNames namesIn(const fs::path& dir) {
    const std::string base = (dir / "h_").string();
    return ReportNames{base + "All.csv",    base + "Summary.csv", base + "Alert.csv", base + "Error.csv",
                       base + "Digest.csv", base + "Folder",      base + "lock",      dir.string() + "/"};
}

// What a turn that kept its reports open from the one before meets when
// someone changed the summary report's name in between: the row goes to
// the file that the name holds at the turn's check, never to the one that
// was opened. The folder is left alone long enough before the first check
// that one look at it can stand for every name, so that a change the folder
// does not show (a link's target replaced) is one the check must see all
// the same.
TEST(ReportFiles, RowsGoToWhatTheNameHoldsAtTheCheck) {
    const std::string header = plugin_qor::headerRows().summary;
    struct Case {
        const char* what;
        bool linked;  // the summary report's name is a link to a file elsewhere
        std::function<void(const ReportNames&, const fs::path& elsewhere)> change;
        std::string before;  // what the name holds before the turn's row
    };
    const Case cases[] = {
        {"removed", false, [](const ReportNames& n, const fs::path&) { fs::remove(n.summary); }, header},
        {"replaced by another file", false,
         [](const ReportNames& n, const fs::path&) {
             writeFile(n.summary + ".new", "other\n");
             fs::rename(n.summary + ".new", n.summary);
         },
         "other\n"},
        {"nothing changed", false, [](const ReportNames&, const fs::path&) {}, header + "first\n"},
        {"its link's target replaced", true,
         [](const ReportNames&, const fs::path& elsewhere) {
             writeFile(elsewhere / "new", "other\n");
             fs::rename(elsewhere / "new", elsewhere / "target");
         },
         "other\n"},
    };
    for (const Case& c : cases) {
        testsupport::TempDir tmp;
        const fs::path dir = tmp.path() / "Reports";
        const fs::path elsewhere = tmp.path() / "elsewhere";
        fs::create_directories(dir);
        fs::create_directories(elsewhere);
        const ReportNames names = namesIn(dir);
        if (c.linked) {
            writeFile(elsewhere / "target", header);
            fs::create_symlink(elsewhere / "target", names.summary);
        }
        ReportFiles reports;
        ASSERT_FALSE(reports.open(names, false, ReportHandling::kept)) << c.what;
        // Past any lag of the folder's times behind the clock.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        ASSERT_FALSE(reports.check()) << c.what;
        ASSERT_FALSE(reports.writeSummary("first")) << c.what;
        reports.endTurn();

        c.change(names, elsewhere);
        ASSERT_FALSE(reports.open(names, false, ReportHandling::kept)) << c.what;
        ASSERT_FALSE(reports.check()) << c.what;
        ASSERT_FALSE(reports.writeSummary("second")) << c.what;
        reports.endTurn();
        reports.close();
        EXPECT_EQ(readFile(names.summary), c.before + "second\n") << c.what;
    }
}

// A turn whose rows are taken back leaves every report as it was before
// the turn, also when another turn's rows came before it in the same
// files.
TEST(ReportFiles, TakeBackRemovesOnlyTheTurnsRows) {
    testsupport::TempDir tmp;
    const fs::path dir = tmp.path() / "Reports";
    fs::create_directories(dir);
    const ReportNames names = namesIn(dir);
    const plugin_qor::HeaderRows& headers = plugin_qor::headerRows();
    ReportFiles reports;
    ASSERT_FALSE(reports.open(names, false, ReportHandling::kept));
    ASSERT_FALSE(reports.check());
    ASSERT_FALSE(reports.writeAll("a1"));
    ASSERT_FALSE(reports.writeSummary("s1"));
    reports.endTurn();

    ASSERT_FALSE(reports.open(names, false, ReportHandling::kept));
    ASSERT_FALSE(reports.check());
    ASSERT_FALSE(reports.writeAll("a2"));
    ASSERT_FALSE(reports.writeError("e2"));
    reports.takeBack();
    reports.takeBack();  // a second time changes nothing
    reports.endTurn();
    reports.close();
    EXPECT_EQ(readFile(names.all), headers.all + "a1\n");
    EXPECT_EQ(readFile(names.summary), headers.summary + "s1\n");
    // Made in the turn with its header row only, so gone at its end.
    EXPECT_FALSE(fs::exists(names.error));
}

}  // namespace
