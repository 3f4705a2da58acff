#include "platform/options.hpp"
#include "platform/platform.hpp"
#include "plugin_qor/plugin_qor.hpp"
#include "sorvane/host.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The start-up step in a fresh working folder with a fresh run state: a
// screen, a parse error or an output folder that cannot be made asks for the
// end of the program; anything else lets the run go on.
TEST(StartUp, EndsTheProgramOnlyByAskingTheEntry) {
    struct Case {
        std::vector<std::string> args;
        platform::ExitRequest exit;
        std::string out;  // the start of standard output
    } cases[] = {
        {{"-x", "-i", "in"}, std::nullopt, ""},
        {{"-x", "-h"}, 0, "Usage of Sorvane.exe:\n"},
        {{"-x", "-v"}, 0, "0\n"},
        {{"-x", "-L", "abc"}, 2, "\nWarning: A flag or parameter was not provided or is missing.\n"},
        {{"-x", "-i", "in", "stray"}, 2, "\nWarning: An argument was not understood: stray\n"},
        {{"-x", "-o", "nope/sub"}, 1, "Sorvane.exe Failed to open output folder for writing: nope/sub\n"},
    };
    const fs::path saved = fs::current_path();
    for (const auto& c : cases) {
        testsupport::TempDir tmp;
        fs::current_path(tmp.path());
        std::vector<std::string> args = {"Sorvane.exe"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        platform::CommandLine commandLine{args, {}};
        plugin_qor::Run plugin(commandLine);
        sorvane::Run run(commandLine, plugin);
        plugin_qor::init(plugin);

        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const platform::ExitRequest exit = sorvane::init0(run);
        std::fflush(stdout);
        const std::string out = ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        fs::current_path(saved);

        EXPECT_EQ(exit, c.exit) << c.args.back();
        EXPECT_TRUE(out.starts_with(c.out)) << out;
        if (!c.exit) {
            EXPECT_EQ(run.inLocation, "in");
            EXPECT_FALSE(run.pluginsOn);
            EXPECT_EQ(run.outLocation, std::string("Reports") + platform::kSep);
        }
    }
}

}  // namespace
