#include "platform/platform.hpp"
#include "plugin_qor/plugin_qor.hpp"
#include "sorvane/host.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fmt/format.h>
#include <stdexcept>

namespace sorvane {

int64_t baseDepth = 0;
int64_t maxDepth = 0;
int64_t walkCount = 0;
int64_t fileIndex = 0;

namespace {

constexpr int64_t kMaxLevels = 9;
constexpr size_t kShortRootLength = 3;  // "C:\": a drive root, or any path as short
constexpr size_t kBarWidth = 100;

int64_t depthOf(const std::string& path) {
    return std::count(path.begin(), path.end(), platform::kSep);
}

bool eligible(const std::string& path) {
    const int64_t depth = depthOf(path);
    if (depth < baseDepth || depth > maxDepth) return false;
    const platform::FileStatus st = platform::lstat(path);
    if (st.err != 0) statusFailure(path, st.err);
    if (st.isDir) return false;
    return st.size > 0 && st.size < maxFileSize;
}

std::string padded(const std::string& field) {
    // Characters as the console counts them.
    const size_t n = platform::charCount(field);
    return n >= kBarWidth ? field : field + std::string(kBarWidth - n, ' ');
}

void print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void appendAll(std::vector<std::string>& to, std::vector<std::string>&& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

void statusFailure(const std::string& path, int err) {
    throw std::runtime_error(path + ": " + platform::errorText(err));
}

void check(int listingErr) {
    if (listingErr == platform::FileStatus::ENOENT_VALUE) {
        print(kMissingInput);
        platform::exitProcess(0);
    }
}

std::vector<std::string> walk(const std::string& path) {
    platform::Listing listing = platform::listDir(path);
    check(listing.err);
    std::vector<std::string> files;
    if (listing.err != 0) return files;  // unreadable: no entries, the walk goes on
    for (const platform::DirEntry& e : listing.entries) {
        std::string full = platform::joinPath(path, e.name);
        if (e.isDir) {
            appendAll(files, walk(full));
        } else {
            files.push_back(std::move(full));
        }
    }
    return files;
}

std::vector<std::string> walk2(const std::string& path) {
    platform::Listing listing = platform::listDir(path);
    check(listing.err);
    std::vector<std::string> files;
    if (listing.err != 0) return files;
    for (const platform::DirEntry& e : listing.entries) {
        std::string full = platform::joinPath(path, e.name);
        if (e.isDir && walkCount < levels) {
            appendAll(files, walk(full));
            ++walkCount;
        } else {
            // Folders that are not descended stay in the list; the passes skip them.
            files.push_back(std::move(full));
        }
    }
    return files;
}

int64_t walker(const std::string& path) {
    if (countMode) {
        print("Estimating... ");
        std::fflush(stdout);
    } else {
        print("Processing\u2026 Use -c to see the status of all files being processed to the console.\n");
    }
    baseDepth = std::max<int64_t>(depthOf(path), 1);
    maxDepth = baseDepth + std::clamp<int64_t>(levels, 0, kMaxLevels);
    walkCount = 0;
    fileIndex = 0;

    const platform::FileStatus st = platform::lstat(path);
    if (st.err != 0) statusFailure(path, st.err);
    if (!st.isDir) {
        fileIndex = 1;
        worker(1, path, 1);
        return 1;
    }

    const std::vector<std::string> list = path.size() > kShortRootLength ? walk(path) : walk2(path);
    for (const std::string& p : list) {
        if (eligible(p)) ++fileIndex;
    }
    fileTotal = fileIndex;
    fileIndex = 0;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (!eligible(*it)) continue;
        ++fileIndex;
        worker(fileIndex, *it, fileTotal);
    }
    if (fileTotal == 0 && countMode && fileIndex > 0) {
        print(fmt::format(" found {} {}\n", fileIndex, fileIndex == 1 ? "file" : "files"));
    }
    return fileIndex;
}

void worker(int64_t n, const std::string& path, int64_t total) {
    if (countMode) {
        int64_t step = 0;
        if (total != 0) {
            const double percent = std::round(100.0 * static_cast<double>(n) / static_cast<double>(total));
            step = static_cast<int64_t>(std::round(percent / 5.0));
        }
        bar(step, n, total, path);
    }
    if (pluginsOn) {
        plugin_qor::QOR(n, path, outLocation);
    } else {
        platform::pause100ms();
    }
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
