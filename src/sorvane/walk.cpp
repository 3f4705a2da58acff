#include "platform/platform.hpp"
#include "plugin_qor/plugin_qor.hpp"
#include "sorvane/host.hpp"
#include "xk/xk.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fmt/format.h>

namespace sorvane {

namespace {

constexpr int64_t kMaxLevels = 9;
constexpr size_t kShortRootLength = 3;  // "C:\": a drive root, or any path as short
constexpr size_t kBarWidth = 100;

int64_t depthOf(const std::string& path) {
    return std::count(path.begin(), path.end(), platform::kSep);
}

// Files of 0 bytes and those the engine will not take whole are left out.
bool eligible(const Run& run, const std::string& path) {
    const int64_t depth = depthOf(path);
    if (depth < run.baseDepth || depth > run.maxDepth) return false;
    const platform::FileStatus st = platform::lstat(path);
    if (st.err != 0) throw Failure(path + ": " + platform::errorText(st.err));
    if (st.isDir) return false;
    return st.size > 0 && st.size < xk::XkFileMax;
}

std::string padded(const std::string& field) {
    // Characters as the console counts them.
    const size_t n = platform::charCount(field);
    return n >= kBarWidth ? field : field + std::string(kBarWidth - n, ' ');
}

void print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// A listed folder that is gone ends the program with the missing-input
// warning; any other listing error leaves the folder without entries.
platform::ExitRequest folderGone(const platform::Listing& listing) {
    if (!listing.notFound()) return {};
    print(kMissingInput);
    return 0;
}

}  // namespace

platform::ExitRequest walk(Run& run, const std::string& path, std::vector<std::string>& files) {
    const platform::Listing listing = run.listDir(path);
    if (platform::ExitRequest exit = folderGone(listing)) return exit;
    if (listing.err != 0) return {};  // unreadable: no entries, the walk goes on
    for (const platform::DirEntry& e : listing.entries) {
        std::string full = platform::joinPath(path, e.name);
        if (!e.isDir) {
            files.push_back(std::move(full));
        } else if (depthOf(full) < run.maxDepth) {
            // A folder's files lie one separator deeper than the folder; below
            // the depth window there is nothing to list.
            if (platform::ExitRequest exit = walk(run, full, files)) return exit;
        }
    }
    return {};
}

platform::ExitRequest walk2(Run& run, const std::string& path, std::vector<std::string>& files) {
    const platform::Listing listing = run.listDir(path);
    if (platform::ExitRequest exit = folderGone(listing)) return exit;
    if (listing.err != 0) return {};  // unreadable: no entries, the walk goes on
    for (const platform::DirEntry& e : listing.entries) {
        std::string full = platform::joinPath(path, e.name);
        if (e.isDir && run.walkCount < run.levels) {
            if (platform::ExitRequest exit = walk(run, full, files)) return exit;
            ++run.walkCount;
        } else {
            // Folders that are not descended stay in the list; the passes skip them.
            files.push_back(std::move(full));
        }
    }
    return {};
}

platform::ExitRequest walker(Run& run, const std::string& path) {
    if (run.countMode) {
        print("Estimating... ");
        std::fflush(stdout);
    } else {
        print("Processing\u2026 Use -c to see the status of all files being processed to the console.\n");
    }
    run.baseDepth = std::max<int64_t>(depthOf(path), 1);
    run.maxDepth = run.baseDepth + std::clamp<int64_t>(run.levels, 0, kMaxLevels);
    run.walkCount = 0;
    run.fileIndex = 0;

    const platform::FileStatus st = platform::lstat(path);
    if (st.err != 0) throw Failure(path + ": " + platform::errorText(st.err));
    if (!st.isDir) {
        run.fileTotal = 1;
        return worker(run, 1, path, 1);
    }

    std::vector<std::string> list;
    const platform::ExitRequest listed =
        path.size() > kShortRootLength ? walk(run, path, list) : walk2(run, path, list);
    if (listed) return listed;
    for (const std::string& p : list) {
        if (eligible(run, p)) ++run.fileIndex;
    }
    run.fileTotal = run.fileIndex;
    run.fileIndex = 0;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (!eligible(run, *it)) continue;
        ++run.fileIndex;
        if (platform::ExitRequest exit = worker(run, run.fileIndex, *it, run.fileTotal)) return exit;
    }
    if (run.fileTotal == 0 && run.countMode && run.fileIndex > 0) {
        print(fmt::format(" found {} {}\n", run.fileIndex, run.fileIndex == 1 ? "file" : "files"));
    }
    run.fileTotal = run.fileIndex;
    return {};
}

platform::ExitRequest worker(Run& run, int64_t n, const std::string& path, int64_t total) {
    if (run.countMode) {
        int64_t step = 0;
        if (total != 0) {
            const double percent = std::round(100.0 * static_cast<double>(n) / static_cast<double>(total));
            step = static_cast<int64_t>(std::round(percent / 5.0));
        }
        bar(step, n, total, path);
    }
    if (run.pluginsOn) return plugin_qor::QOR(run.plugin, n, path, run.outLocation);
    platform::pause100ms();
    return {};
}

std::string barText(int64_t step, int64_t n, int64_t total, const std::string& path) {
    if (total == 0) return padded(path) + fmt::format("\rProcessing {}: ", n);
    if (n == 1) return padded("") + fmt::format("\rProcessing {} of {} - {}%: ", n, total, step * 5);
    if (step >= 20) return padded(" ") + fmt::format("\rProcessing {} of {}  100%: ", n, total);
    return padded(path) + fmt::format("\rProcessing {} of {} - {}%: ", n, total, step * 5);
}

void bar(int64_t step, int64_t n, int64_t total, const std::string& path) {
    print(barText(step, n, total, path));
    std::fflush(stdout);  // the line is drawn over in place and has no line end
}

}  // namespace sorvane
