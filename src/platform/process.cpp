#include "platform/process.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.hpp"

extern char** environ;

namespace platform {

namespace {

// Closes the pipe's ends and the spawn set-up however the run ends.
struct Resources {
    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions{};
    bool actionsReady = false;
    posix_spawnattr_t attributes{};
    bool attributesReady = false;
    ~Resources() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
        if (actionsReady) posix_spawn_file_actions_destroy(&actions);
        if (attributesReady) posix_spawnattr_destroy(&attributes);
    }
    void closeWriteEnd() {
        ::close(fds[1]);
        fds[1] = -1;
    }
};

ChildOutput failed(ChildOutput out, const std::string& program, int err) {
    out.err = err;
    out.error = program + ": " + errorText(err);
    return out;
}

}  // namespace

ChildOutput runCombined(const std::vector<std::string>& args) {
    ChildOutput out;
    const std::string& program = args.at(0);
    Resources r;
    // Close-on-exec, so that no other child started meanwhile keeps the
    // write end open and holds our read back from its end.
    if (::pipe2(r.fds, O_CLOEXEC) != 0) return failed(std::move(out), program, errno);
    if (int rc = posix_spawn_file_actions_init(&r.actions); rc != 0) return failed(std::move(out), program, rc);
    r.actionsReady = true;
    int rc = posix_spawn_file_actions_addopen(&r.actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&r.actions, r.fds[1], 1);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&r.actions, r.fds[1], 2);
    if (rc != 0) return failed(std::move(out), program, rc);
    // The program ignores the file size limit's signal for its own writes;
    // the child starts with the signal as it would from a shell.
    if (rc = posix_spawnattr_init(&r.attributes); rc != 0) return failed(std::move(out), program, rc);
    r.attributesReady = true;
    sigset_t defaults;
    ::sigemptyset(&defaults);
    ::sigaddset(&defaults, SIGXFSZ);
    rc = posix_spawnattr_setsigdefault(&r.attributes, &defaults);
    if (rc == 0) rc = posix_spawnattr_setflags(&r.attributes, POSIX_SPAWN_SETSIGDEF);
    if (rc != 0) return failed(std::move(out), program, rc);

    std::vector<std::string> argStore(args);
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (rc = posix_spawn(&pid, program.c_str(), &r.actions, &r.attributes, argv.data(), environ); rc != 0)
        return failed(std::move(out), program, rc);
    r.closeWriteEnd();

    int readErr = 0;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(r.fds[0], buf, sizeof buf);
        if (n > 0) {
            out.output.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            readErr = errno;
            break;
        }
    }
    // A child that still writes after a failed read gets a broken pipe; it
    // is waited for either way.
    ::close(r.fds[0]);
    r.fds[0] = -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            if (readErr == 0) readErr = errno;
            break;
        }
    }
    if (readErr != 0) return failed(std::move(out), program, readErr);
    return out;
}

}  // namespace platform
