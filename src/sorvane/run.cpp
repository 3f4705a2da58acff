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
bool checkInput() {
    if (inLocation.empty() || inLocation.back() != platform::kSep) {
        const platform::FileStatus st = platform::lstat(inLocation);
        if (inLocation.empty() || st.notFound()) {
            fmt::print("{}", kMissingInput);
            platform::exitProcess(0);
        }
        if (st.err != 0) statusFailure(inLocation, st.err);
        if (st.isDir) inLocation += platform::kSep;
    }
    if (platform::stat(inLocation).notFound()) {
        fmt::print("{}", kMissingInput);
        return false;
    }
    return true;
}

std::string argumentList() {
    return fmt::format("[{}]", fmt::join(platform::processArgs(), " "));
}

}  // namespace

void main() {
    platform::AppendFile log;
    try {
        openRunLog(log);
        if (!checkInput()) return;

        const platform::Time start = platform::roundToSecond(platform::now());
        const auto elapsed = [start] {
            return platform::durationText(platform::roundDurationToSecond(platform::now() - start));
        };
        fileTotal = walker(inLocation);
        fmt::print("\nCompleted time {}\n", elapsed());
        if (!pluginsOn) {
            fmt::print("File count {}\n", fileTotal);
            return;
        }

        using namespace plugin_qor;
        const int64_t unknown =
            totalCount - (goodCount + maliciousCount + suspiciousCount + lowCount + unspecifiedCount);
        fmt::print("Total {}, Good {}, Malicious {}, Suspicious {}, Low {}, Unspecified {}, Unknown {}\n", totalCount,
                   goodCount, maliciousCount, suspiciousCount, lowCount, unspecifiedCount, unknown);
        log.write(fmt::format("{},{},{},{},{},{},{},{},{},{},{},{}\n", platform::reportDateText(start), elapsed(),
                              inLocation, levels, totalCount, goodCount, maliciousCount, suspiciousCount, lowCount,
                              unspecifiedCount, unknown, argumentList()));
    } catch (...) {
        // Whatever no step handles ends the run quietly: no totals, no row.
    }
    log.close();
}

}  // namespace sorvane
