// Runs the built program in a fresh temporary working folder and collects
// what it wrote, byte for byte.
#pragma once

#include "platform/platform.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

using testsupport::readFile;
using testsupport::writeFile;

using testsupport::sparseFile;
using testsupport::TempDir;

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;
};

// How the program is started, besides its arguments.
struct Start {
    // Environment values set for the program alone.
    std::vector<std::pair<std::string, std::string>> env;
    // The user and group to run the program as, so that file permissions
    // hold for it as they do not for root. The program's status is 126 when
    // the switch fails.
    std::optional<std::pair<uid_t, gid_t>> user;
    // A copy of the program to run in its place (of the same file name, so
    // that its reports are named alike): one that the user above can reach
    // where the build folder is out of its reach.
    std::optional<fs::path> program;
    // An address-space limit in bytes, as "ulimit -v" sets it for the
    // program alone.
    std::optional<rlim_t> addressSpace;
    // The program starts with SIGBUS blocked, as some job runners leave it.
    bool busSignalBlocked = false;
};

// Runs SORVANE_BIN with args in cwd; the program path is the first argument
// as the program sees it.
inline Outcome run(const fs::path& cwd, const std::vector<std::string>& args, const Start& start = {}) {
    // Each run its own capture: two runs in one working folder at once (a
    // second run while the first holds the report folder) must not write
    // into one another's streams.
    static std::atomic<unsigned> runs{0};
    const std::string capture = cwd.filename().string() + "." + std::to_string(runs++);
    const fs::path outFile = cwd.parent_path() / (capture + ".stdout");
    const fs::path errFile = cwd.parent_path() / (capture + ".stderr");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        // The program starts with the file size limit's signal as a shell
        // leaves it, whatever the test does with it meanwhile: the program
        // handles its own writes past the limit.
        ::signal(SIGXFSZ, SIG_DFL);
        int o = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(127);
        for (const auto& [name, value] : start.env) ::setenv(name.c_str(), value.c_str(), 1);
        if (start.user && (::setgroups(0, nullptr) != 0 || ::setgid(start.user->second) != 0 ||
                           ::setuid(start.user->first) != 0)) {
            ::_exit(126);
        }
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        if (start.busSignalBlocked) {
            sigset_t bus;
            sigemptyset(&bus);
            sigaddset(&bus, SIGBUS);
            if (::sigprocmask(SIG_BLOCK, &bus, nullptr) != 0) ::_exit(127);
        }
        std::vector<std::string> all{start.program ? start.program->string() : std::string(SORVANE_BIN)};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Last: this process holds far more than the limit, and nothing may
        // allocate under it before the program replaces this process.
        if (start.addressSpace) {
            const rlimit limit{*start.addressSpace, *start.addressSpace};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
        }
        ::execv(all.front().c_str(), argv.data());
        ::_exit(127);
    }
    int ws = 0;
    while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    Outcome r;
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    r.out = readFile(outFile);
    r.err = readFile(errFile);
    fs::remove(outFile);
    fs::remove(errFile);
    return r;
}

// A temporary folder with a working folder "work" inside it, so that the
// program's output files never mix with the captured streams.
class Workspace {
public:
    Workspace() : work_(tmp_.path() / "work") { fs::create_directory(work_); }
    const fs::path& work() const { return work_; }
    const fs::path& root() const { return tmp_.path(); }
    Outcome run(const std::vector<std::string>& args, const Start& start = {}) const {
        return e2e::run(work_, args, start);
    }

private:
    TempDir tmp_;
    fs::path work_;
};

inline const std::string kStartLine = std::string("Sorvane.exe v.5.16.0 ") + SORVANE_NOTICE + "\n";

// The start of every report file's name: the host name, "_Report_" and the
// program's stem.
inline std::string reportStem() {
    std::string host;
    if (!platform::hostName(host)) throw std::runtime_error("the host name cannot be read");
    return host + "_Report_" + fs::path(SORVANE_BIN).stem().string();
}

// s cut at every sep; the pieces between, empty ones included.
inline std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string::npos ? at : at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

}  // namespace e2e
