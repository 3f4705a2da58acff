#include "platform/options.hpp"
#include "platform/platform.hpp"
#include "plugin_qor/plugin_qor.hpp"
#include "sorvane/host.hpp"

#include <cstdio>
#include <fmt/format.h>

namespace sorvane {

namespace {

constexpr const char* kRunLogHeader =
    "\"Date\",\"Completed\",\"Path\",\"Level\",\"Total\",\"Good\",\"Malicious\",\"Suspicious\",\"Low\","
    "\"Unspecified\",\"Unknown\",\"Parameters\"\n";

// The run log is only ever appended to; a failure to open it costs the log,
// not the run.
void openRunLog(platform::AppendFile& log) {
    const platform::FileStatus st = platform::stat(kRunLogName);
    if (st.notFound()) {
        if (log.open(kRunLogName, 0644, true) == 0) log.write(kRunLogHeader);
    } else {
        log.open(kRunLogName, 0644, false);
    }
}

// False when the input is missing, after the warning; a folder gets its
// trailing separator.
bool checkInput(Run& run) {
    std::string& in = run.inLocation;
    if (in.empty() || in.back() != platform::kSep) {
        const platform::FileStatus st = platform::lstat(in);
        if (in.empty() || st.notFound()) {
            fmt::print("{}", kMissingInput);
            return false;
        }
        if (st.err != 0) throw Failure(in + ": " + platform::errorText(st.err));
        if (st.isDir) in += platform::kSep;
    }
    if (platform::stat(in).notFound()) {
        fmt::print("{}", kMissingInput);
        return false;
    }
    return true;
}

std::string argumentList(const Run& run) {
    return platform::escapeName(fmt::format("[{}]", fmt::join(run.commandLine.args, " ")));
}

}  // namespace

int main(Run& run) {
    platform::AppendFile log;
    try {
        openRunLog(log);
        if (!checkInput(run)) return 0;

        const platform::Time start = platform::roundToSecond(platform::now());
        const auto elapsed = [start] {
            return platform::durationText(platform::roundDurationToSecond(platform::now() - start));
        };
        const plugin_qor::Run& p = run.plugin;
        const auto unknown = [&p] {
            return p.totalCount - (p.goodCount + p.maliciousCount + p.suspiciousCount + p.lowCount + p.unspecifiedCount);
        };
        // A row that cannot be written (a full disk) is told on one line, as
        // a report that cannot be written is, and ends the run with the same
        // status: the run must not pass for a recorded one.
        const auto logRow = [&]() -> platform::ExitRequest {
            const std::string row = fmt::format(
                "{},{},{},{},{},{},{},{},{},{},{},{}\n", platform::reportDateText(start), elapsed(),
                platform::escapeName(run.inLocation), run.levels, p.totalCount, p.goodCount, p.maliciousCount,
                p.suspiciousCount, p.lowCount, p.unspecifiedCount, unknown(), argumentList(run));
            const int err = log.write(row);
            if (err == 0) return {};
            fmt::print("Run log error: write {}: {}\n", kRunLogName, platform::errorText(err));
            return plugin_qor::kWriteFailedStatus;
        };
        if (platform::ExitRequest exit = walker(run, run.inLocation)) {
            // A report that could not be written ended the run; the run log
            // still records what was done up to there.
            if (p.reportWriteFailed) (void)logRow();
            return *exit;
        }
        fmt::print("\nCompleted time {}\n", elapsed());
        if (!run.pluginsOn) {
            fmt::print("File count {}\n", run.fileTotal);
            return 0;
        }

        fmt::print("Total {}, Good {}, Malicious {}, Suspicious {}, Low {}, Unspecified {}, Unknown {}\n",
                   p.totalCount, p.goodCount, p.maliciousCount, p.suspiciousCount, p.lowCount, p.unspecifiedCount,
                   unknown());
        if (platform::ExitRequest exit = logRow()) return *exit;
    } catch (const std::exception&) {
        // Whatever no step handles ends the run quietly: no totals, no row.
    }
    return 0;
}

}  // namespace sorvane
