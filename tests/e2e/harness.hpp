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
#include <map>
#include <optional>
#include <pwd.h>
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

// The environment of a program started with start.env: the test's own,
// each of start.env's values in place of the test's by that name.
inline std::vector<std::string> environmentFor(const Start& start) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [n, v] : start.env) replaced = replaced || n == name;
        if (!replaced) env.push_back(entry);
    }
    for (const auto& [name, value] : start.env) env.push_back(name + "=" + value);
    return env;
}

// Runs SORVANE_BIN with args in cwd; the program path is the first argument
// as the program sees it. Everything the started program needs is made
// before the fork: the test's threads (a run started beside another, a
// thread that removes files meanwhile) may hold locks that the child would
// wait on for ever, and the test's environment is never changed, so that
// one run's settings cannot reach a run started beside it.
inline Outcome run(const fs::path& cwd, const std::vector<std::string>& args, const Start& start = {}) {
    // Each run its own capture: two runs in one working folder at once (a
    // second run while the first holds the report folder) must not write
    // into one another's streams.
    static std::atomic<unsigned> runs{0};
    const std::string capture = cwd.filename().string() + "." + std::to_string(runs++);
    const fs::path outFile = cwd.parent_path() / (capture + ".stdout");
    const fs::path errFile = cwd.parent_path() / (capture + ".stderr");
    std::vector<std::string> all{start.program ? start.program->string() : std::string(SORVANE_BIN)};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environmentFor(start);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int o = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int e = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (o < 0 || e < 0) throw std::runtime_error("capture files");

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        // The program starts with the file size limit's signal as a shell
        // leaves it, whatever the test does with it meanwhile: the program
        // handles its own writes past the limit.
        ::signal(SIGXFSZ, SIG_DFL);
        if (::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(127);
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
        // Last: this process holds far more than the limit, and nothing may
        // allocate under it before the program replaces this process.
        if (start.addressSpace) {
            const rlimit limit{*start.addressSpace, *start.addressSpace};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
        }
        ::execve(argv.front(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(o);
    ::close(e);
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

// Where the tests run as root, permissions hold only for another user:
// nobody, once a copy of the program in the workspace has shown that it can
// run as nobody here (the temporary folder in its reach). Otherwise the tests' own
// user is refused as well. Empty with the reason when neither is so.
inline std::optional<Start> unprivileged(const Workspace& ws, std::string& why) {
    if (::geteuid() != 0) return Start{};
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
        why = "no user nobody to run the program as";
        return {};
    }
    Start start;
    start.user = std::make_pair(nobody->pw_uid, nobody->pw_gid);
    // The build folder may lie below a home folder that nobody cannot
    // enter; a copy beside the workspace is in its reach.
    const fs::path bin = ws.root() / "bin";
    fs::create_directories(bin);
    start.program = bin / fs::path(SORVANE_BIN).filename();
    fs::copy_file(SORVANE_BIN, *start.program, fs::copy_options::overwrite_existing);
    fs::permissions(bin, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    const Outcome probe = ws.run({"-x", "-v"}, start);
    if (probe.status != 0 || probe.out != "0\n") {
        why = "the program cannot run as nobody here (status " + std::to_string(probe.status) + ")";
        return {};
    }
    return start;
}

// A regular expression for the duration text of the completed-time line
// and the run log, whole seconds: "45s", "1m0s", "2h3m4s". A run over a
// large tree in a sanitizer's build takes minutes.
inline const std::string kSecondsPattern = "(?:[0-9]+h)?(?:[0-9]+m)?[0-9]+s";

inline const std::string kStartLine = std::string("Sorvane.exe v.5.16.0 ") + SORVANE_NOTICE + "\n";

// The start of every report file's name: the host name, "_Report_" and the
// program's stem.
inline std::string reportStem() {
    std::string host;
    if (!platform::hostName(host)) throw std::runtime_error("the host name cannot be read");
    return host + "_Report_" + fs::path(SORVANE_BIN).stem().string();
}

// Every file below a folder by its path there, with its bytes; a folder
// as an entry of its own. Empty when the folder is missing.
inline std::map<std::string, std::string> folderContents(const fs::path& folder) {
    std::map<std::string, std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        out[name] = entry.is_directory() ? std::string("<folder>") : readFile(entry.path());
    }
    return out;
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
