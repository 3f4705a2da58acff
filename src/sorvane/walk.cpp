#include "platform/platform.hpp"
#include "plugin_qor/plugin_qor.hpp"
#include "sorvane/host.hpp"
#include "sorvane/pool.hpp"
#include "xk/xk.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace sorvane {

namespace {

constexpr int64_t kMaxLevels = 9;
constexpr size_t kBarWidth = 100;

int64_t depthOf(const std::string& path) {
    return std::count(path.begin(), path.end(), platform::kSep);
}

// The depth of the folder's own entries once joined to it and cleaned as
// the listing does. Counted on the folder as typed, ".", "./x", "x/../x",
// "x//" and "/" would each put the window somewhere else than the same
// folder written plainly.
int64_t entryDepth(const std::string& folder) {
    return depthOf(platform::joinPathOnDisk(folder, "entry"));
}

// The status of a file that the passes take. Files of 0 bytes are left out;
// one too large for the engine is taken, for its error row, so that nothing
// in the window is passed over in silence. An entry whose status cannot be
// read (gone since the listing, or a path longer than the system takes) is
// the concern of that entry alone: it is taken, for its error row.
std::optional<platform::FileStatus> eligibleStatus(const Run& run, const std::string& path) {
    const int64_t depth = depthOf(path);
    if (depth < run.baseDepth || depth > run.maxDepth) return {};
    const platform::FileStatus st = platform::lstat(path);
    if (st.err != 0) return st;
    if (st.isDir || st.size <= 0) return {};
    return st;
}

bool eligible(const Run& run, const std::string& path) { return eligibleStatus(run, path).has_value(); }

// The files that the run writes while it walks: the reports in the report
// folder and the text reports in their folder beside them. A walk over the
// report folder meets them, and what it finds there depends on how many
// files were written out before; so these are looked at and analysed only
// once every earlier file is written out, as in a run of one file after
// another. Folders are compared with links resolved; a link to a report is
// analysed as the report.
class OwnFiles {
public:
    explicit OwnFiles(const plugin_qor::Run& plugin) : textFolderSuffix_(plugin.suffixes.folder) {
        std::error_code ec;
        folder_ = std::filesystem::canonical(plugin.reportDir, ec);
        if (ec) folder_.clear();  // no such folder: the walk meets nothing in it
    }

    // The path lies in the report folder or in a text-report folder in it.
    bool inFolder(const std::string& path) {
        if (folder_.empty()) return false;
        const size_t sep = path.rfind(platform::kSep);
        const std::string parent = sep == std::string::npos ? std::string(".") : path.substr(0, sep + 1);
        // The walk hands on a folder's files one after another.
        if (parent != lastParent_) {
            lastParent_ = parent;
            std::error_code ec;
            const std::filesystem::path resolved = std::filesystem::canonical(parent, ec);
            lastParentOwn_ = ec || below(resolved);  // unknown: take it in its turn, which is always right
        }
        return lastParentOwn_;
    }

    // A link whose target is one of the run's files. The link is followed
    // by its text, since the report it names may not be there yet: the
    // previous run's reports are gone before the walk, and this run makes
    // its own at its first file.
    bool linksInto(const std::string& path) const {
        if (folder_.empty()) return false;
        namespace fs = std::filesystem;
        constexpr int kMaxHops = 40;  // as many links in a row as the system follows
        std::error_code ec;
        fs::path target = path;
        for (int hop = 0; hop < kMaxHops && fs::is_symlink(target, ec); ++hop) {
            const fs::path to = fs::read_symlink(target, ec);
            if (ec) return true;  // unknown: take it in its turn, which is always right
            target = to.is_absolute() ? to : target.parent_path() / to;
        }
        const fs::path resolved = fs::weakly_canonical(target, ec);
        return ec || below(resolved.parent_path());
    }

private:
    // The folder is the report folder or lies in a text-report folder.
    bool below(const std::filesystem::path& folder) const {
        const std::filesystem::path inside = folder.lexically_relative(folder_);
        if (inside.empty() || *inside.begin() == "..") return false;
        return inside == "." || inside.begin()->string().ends_with(textFolderSuffix_);
    }

    std::string textFolderSuffix_;
    std::filesystem::path folder_;
    std::string lastParent_;
    bool lastParentOwn_ = false;
};

void showProgress(const Run& run, int64_t n, int64_t total, const std::string& path) {
    if (!run.countMode) return;
    int64_t step = 0;
    if (total != 0) {
        const double percent = std::round(100.0 * static_cast<double>(n) / static_cast<double>(total));
        step = static_cast<int64_t>(std::round(percent / 5.0));
    }
    bar(step, n, total, path);
}

// The built-in rules are the same for every file: compiled beside the walk's
// listing and the first files' analyses, they cost those nothing. They are
// the run's before any file is written out, so that memory they cannot have
// ends the run there.
class RulesBeside {
public:
    explicit RulesBeside(xk::Engine& engine) : engine_(engine) {
        try {
            thread_ = std::jthread([this] { compile(); });
        } catch (const std::system_error&) {
            // Compiled when they are waited for.
        }
    }

    // Waits until they are compiled, or compiles them; the end of the run
    // when their memory cannot be had.
    platform::ExitRequest ready() {
        if (thread_.joinable()) {
            thread_.join();
        } else {
            compile();
        }
        return outOfMemory_ ? endForMemory("built-in data", ENOMEM) : platform::ExitRequest{};
    }

private:
    void compile() {
        try {
            engine_.prepareRules();
            outOfMemory_ = false;
        } catch (const std::bad_alloc&) {
            outOfMemory_ = true;
        } catch (...) {
            // The first rule scan meets it again, as the file's.
        }
    }

    xk::Engine& engine_;
    bool outOfMemory_ = false;
    std::jthread thread_;  // last: joined before the rest goes
};

// The second pass with the analyses of several files side by side. Every
// step with an order (the progress line, the plugin's first stage, the
// report files, the counts) runs on this thread in the order of the list;
// only the analysis and the row building run on the workers.
platform::ExitRequest handOnSideBySide(Run& run, const std::vector<std::string>& list, RulesBeside& rules) {
    std::optional<OrderedPool> started;
    try {
        started.emplace(run.workers);
    } catch (const std::system_error& e) {
        // Not one worker thread.
        return endForMemory("worker threads", e.code().value());
    }
    OrderedPool& pool = *started;
    std::optional<OwnFiles> own;  // known once the first file's call has named the report folder
    try {
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            const std::string& path = *it;
            // Whether the file is there and how large depends on the files
            // written out before it.
            if (own && own->inFolder(path)) {
                if (platform::ExitRequest exit = pool.drain()) return exit;
            }
            const std::optional<platform::FileStatus> status = eligibleStatus(run, path);
            if (!status) continue;
            const int64_t n = ++run.fileIndex;
            const int64_t total = run.fileTotal;

            auto begun = std::make_shared<plugin_qor::Begun>(plugin_qor::Begin(run.plugin, run.outLocation));
            if (!own) own.emplace(run.plugin);
            const bool ownFile = own->inFolder(path) || (status->isLink && own->linksInto(path));
            const bool inTurn = begun->exit || begun->failed || ownFile;
            auto analysed = std::make_shared<plugin_qor::FileAnalysis>();
            const std::shared_ptr<const plugin_qor::DigestKeys> digests = begun->digests;
            auto output = [&run, &pool, &rules, n, total, path, begun, digests, analysed,
                           inTurn]() -> platform::ExitRequest {
                // The first files' analyses run beside the compilation; their
                // output waits for its end.
                if (n == 1) {
                    if (platform::ExitRequest exit = rules.ready()) return exit;
                }
                showProgress(run, n, total, path);
                const auto analysis = [&]() -> plugin_qor::FileAnalysis {
                    // A file analysed in its turn may be one of the reports.
                    if (inTurn) return plugin_qor::Analyse(run.plugin, path, *digests);
                    // Memory that the analyses beside it held may be had
                    // alone: the file is analysed again as one worker would,
                    // and only a file that fails so gets its error row.
                    if (analysed->outOfMemory) {
                        pool.alone([&] { *analysed = plugin_qor::Analyse(run.plugin, path, *digests); });
                    }
                    return std::move(*analysed);
                };
                return plugin_qor::Finish(
                    run.plugin, n, path, std::move(*begun), analysis,
                    inTurn ? plugin_qor::ReportHandling::perTurn : plugin_qor::ReportHandling::kept);
            };
            if (inTurn) {
                if (platform::ExitRequest exit = pool.drain()) return exit;
                if (platform::ExitRequest exit = output()) return exit;
                continue;
            }
            auto work = [&plugin = std::as_const(run.plugin), path, digests, analysed] {
                *analysed = plugin_qor::Analyse(plugin, path, *digests);
            };
            const int64_t held = heldBytes(*status, path) + kPerFileBytes;
            if (platform::ExitRequest exit = pool.submit(held, std::move(work), std::move(output))) return exit;
        }
    } catch (...) {
        // What ends the run here ends it after every earlier file is written
        // out, as one file after another would have.
        if (platform::ExitRequest exit = pool.drain()) return exit;
        throw;
    }
    return pool.drain();
}

std::string padded(const std::string& field) {
    // Characters as the console counts them.
    const size_t n = platform::charCount(field);
    return n >= kBarWidth ? field : field + std::string(kBarWidth - n, ' ');
}

void print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// Appends the entries of a folder that the walk descends. A subfolder gone
// since its parent was listed contributes no entries; so do one that may
// not be read and one whose path is longer than the system takes, each with
// a warning, since every file below it is lost to the run.
void listFolder(Run& run, const platform::Listing& listing, const std::string& path, std::vector<std::string>& files) {
    if (listing.err != 0) {
        if (!listing.notFound()) warnUnreadable("Folder", path, listing.err);
        return;
    }
    for (const platform::DirEntry& e : listing.entries) {
        std::string full = platform::joinPathOnDisk(path, e.name);
        if (!e.isDir) {
            files.push_back(std::move(full));
        } else if (depthOf(full) < run.maxDepth) {
            // A folder's files lie one separator deeper than the folder; below
            // the depth window there is nothing to list.
            listFolder(run, run.listDir(full), full, files);
        }
    }
}

}  // namespace

platform::ExitRequest walk(Run& run, const std::string& path, std::vector<std::string>& files) {
    const platform::Listing listing = run.listDir(path);
    if (listing.notFound()) {
        print(kMissingInput);
        return plugin_qor::kWarningStatus;
    }
    // An input folder that cannot be read leaves the run nothing to do.
    if (listing.err != 0) return warnUnreadable("Input", path, listing.err);
    listFolder(run, listing, path, files);
    return {};
}

namespace {

// The walk's first line, which every walk prints.
void announce(const Run& run) {
    if (run.countMode) {
        print("Estimating... ");
        std::fflush(stdout);
    } else {
        print("Processing\u2026 Use -c to see the status of all files being processed to the console.\n");
    }
}

}  // namespace

platform::ExitRequest checkListable(const Run& run, const std::string& path) {
    if (path.empty() || path.back() != platform::kSep) return {};
    const int err = platform::folderOpenError(path);
    if (err == 0) return {};
    announce(run);
    if (platform::Listing{err, {}}.notFound()) {
        print(kMissingInput);
        return plugin_qor::kWarningStatus;
    }
    return warnUnreadable("Input", path, err);
}

platform::ExitRequest walker(Run& run, const std::string& path) {
    announce(run);
    run.baseDepth = entryDepth(path);
    run.maxDepth = run.baseDepth + std::clamp<int64_t>(run.levels, 0, kMaxLevels);
    run.fileIndex = 0;

    const platform::FileStatus st = platform::lstat(path);
    if (st.notFound()) {
        // Gone since the run looked for it.
        print(kMissingInput);
        return plugin_qor::kWarningStatus;
    }
    if (st.err != 0) return warnUnreadable("Input", path, st.err);
    std::optional<RulesBeside> rules;
    if (run.pluginsOn) rules.emplace(run.plugin.engine);
    if (!st.isDir) {
        run.fileTotal = 1;
        if (rules) {
            if (platform::ExitRequest exit = rules->ready()) return exit;
        }
        return worker(run, 1, path, 1);
    }

    std::vector<std::string> list;
    if (platform::ExitRequest exit = walk(run, path, list)) return exit;
    for (const std::string& entry : list) {
        if (eligible(run, entry)) ++run.fileIndex;
    }
    run.fileTotal = run.fileIndex;
    run.fileIndex = 0;
    if (run.pluginsOn && run.workers > 1) {
        if (platform::ExitRequest exit = handOnSideBySide(run, list, *rules)) return exit;
    } else {
        if (rules) {
            if (platform::ExitRequest exit = rules->ready()) return exit;
        }
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            if (!eligible(run, *it)) continue;
            ++run.fileIndex;
            if (platform::ExitRequest exit = worker(run, run.fileIndex, *it, run.fileTotal)) return exit;
        }
    }
    if (run.fileTotal == 0 && run.countMode && run.fileIndex > 0) {
        print(fmt::format(" found {} {}\n", run.fileIndex, run.fileIndex == 1 ? "file" : "files"));
    }
    run.fileTotal = run.fileIndex;
    return {};
}

platform::ExitRequest worker(Run& run, int64_t n, const std::string& path, int64_t total) {
    showProgress(run, n, total, path);
    if (run.pluginsOn) return plugin_qor::QOR(run.plugin, n, path, run.outLocation);
    platform::pause100ms();
    return {};
}

platform::ExitRequest endForMemory(const char* what, int err) {
    print(fmt::format("Memory error: {}: {}\n", what, platform::errorText(err)));
    std::fflush(stdout);
    return kNoMemoryStatus;
}

platform::ExitRequest warnUnreadable(const char* what, const std::string& path, int err) {
    std::fflush(stdout);  // the console shows both streams in the order written
    fmt::print(stderr, "Warning: {} {} cannot be read: {}\n", what, platform::escapeName(path), platform::errorText(err));
    return plugin_qor::kWarningStatus;
}

int64_t heldBytes(const platform::FileStatus& status, const std::string& path) {
    // The plugin reads no file too large for the engine; it only writes its
    // error row.
    if (!status.isLink) return status.size < xk::XkFileMax ? status.size : 0;
    const platform::FileStatus target = platform::stat(path);
    if (target.err != 0 || target.isDir) return status.size;
    // The engine holds no more than its size limit of any file; a larger
    // one it streams.
    return std::min<int64_t>(target.size, xk::XkFileMax);
}

std::string barText(int64_t step, int64_t n, int64_t total, const std::string& path) {
    if (total == 0) return padded(platform::escapeName(path)) + fmt::format("\rProcessing {}: ", n);
    if (n == 1) return padded("") + fmt::format("\rProcessing {} of {} - {}%: ", n, total, step * 5);
    if (step >= 20) return padded(" ") + fmt::format("\rProcessing {} of {}  100%: ", n, total);
    return padded(platform::escapeName(path)) + fmt::format("\rProcessing {} of {} - {}%: ", n, total, step * 5);
}

void bar(int64_t step, int64_t n, int64_t total, const std::string& path) {
    print(barText(step, n, total, path));
    std::fflush(stdout);  // the line is drawn over in place and has no line end
}

}  // namespace sorvane
