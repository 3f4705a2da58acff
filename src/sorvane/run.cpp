#include "platform/options.hpp"
#include "platform/platform.hpp"
#include "plugin_qor/plugin_qor.hpp"
#include "sorvane/host.hpp"

#include <cerrno>
#include <cstdio>
#include <fmt/format.h>
#include <new>

namespace sorvane {

namespace {

constexpr const char* kRunLogHeader =
    "\"Date\",\"Completed\",\"Path\",\"Level\",\"Total\",\"Good\",\"Malicious\",\"Suspicious\",\"Low\","
    "\"Unspecified\",\"Unknown\",\"Parameters\"\n";

// The run log is only ever appended to. A failure to open it does not stop
// the run, which still goes through its files; the error is returned for
// the end of the run.
int openRunLog(platform::AppendFile& log) {
    bool created = false;
    const int err = log.openOrCreate(kRunLogName, 0644, created);
    // A header row that cannot be written leaves the row to fail in turn.
    if (err == 0 && created) (void)log.write(kRunLogHeader);
    return err;
}

// A run log that could not be opened is said where the run's row would be
// written, as a row that cannot be written is, and ends the run with the
// same status: the run must not pass for a recorded one.
platform::ExitRequest runLogUnopened(int err) {
    if (err == 0) return {};
    fmt::print("Run log error: open {}: {}\n", kRunLogName, platform::errorText(err));
    return plugin_qor::kWriteFailedStatus;
}

// Ends the run before its work when the input is missing or its status
// cannot be read. A folder gets its trailing separator, and so does a link
// that leads to one: the input is what the user named, not the link.
platform::ExitRequest checkInput(Run& run) {
    std::string& in = run.inLocation;
    const auto missing = [] {
        fmt::print("{}", kMissingInput);
        return plugin_qor::kWarningStatus;
    };
    if (in.empty()) return missing();
    // With a trailing separator the system follows a final link itself.
    const platform::FileStatus st = platform::lstat(in);
    if (st.notFound()) return missing();
    if (st.err != 0) return warnUnreadable("Input", in, st.err);
    bool isDir = st.isDir;
    if (st.isLink) {
        const platform::FileStatus target = platform::stat(in);
        if (target.notFound()) return missing();
        // A target that cannot be looked at is handed on as the file it
        // names, for its error row.
        isDir = target.err == 0 && target.isDir;
    }
    if (isDir && in.back() != platform::kSep) in += platform::kSep;
    return {};
}

std::string argumentList(const Run& run) {
    return platform::escapeName(fmt::format("[{}]", fmt::join(run.commandLine.args, " ")));
}

}  // namespace

int main(Run& run) {
    platform::AppendFile log;
    try {
        const int logOpenErr = openRunLog(log);
        if (platform::ExitRequest exit = checkInput(run)) return *exit;
        if (platform::ExitRequest exit = checkListable(run, run.inLocation)) return *exit;
        // The report folder is the run's before the walk, so that a run that
        // finds no file leaves none of an earlier run's rows either.
        if (run.pluginsOn) {
            if (platform::ExitRequest exit = plugin_qor::StartRun(run.plugin, run.outLocation)) return *exit;
        }

        const platform::Time start = platform::roundToSecond(platform::now());
        // Written now, on the host's thread before any worker starts: the
        // zone's name that the first conversion of the process makes is then
        // made before every other thread exists.
        const std::string startText = platform::reportDateText(start);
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
            if (platform::ExitRequest exit = runLogUnopened(logOpenErr)) return exit;
            const std::string row = fmt::format(
                "{},{},{},{},{},{},{},{},{},{},{},{}\n", startText, elapsed(),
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
            return runLogUnopened(logOpenErr).value_or(0);
        }

        fmt::print("Total {}, Good {}, Malicious {}, Suspicious {}, Low {}, Unspecified {}, Unknown {}\n",
                   p.totalCount, p.goodCount, p.maliciousCount, p.suspiciousCount, p.lowCount, p.unspecifiedCount,
                   unknown());
        if (platform::ExitRequest exit = logRow()) return *exit;
    } catch (const std::bad_alloc&) {
        // Memory that the run needs besides its files' (the list of files)
        // cannot be had: the run cannot be done, and must not pass for done.
        return *endForMemory("run", ENOMEM);
    } catch (const std::exception&) {
        // Whatever no step handles ends the run quietly: no totals, no row.
    }
    return 0;
}

}  // namespace sorvane
