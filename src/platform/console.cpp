#include "platform/console.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

// Where this thread's console lines go while it handles a file. It holds no
// file's value: the text lives in the buffer, which the file's work owns.
thread_local ConsoleBuffer* open = nullptr;

}  // namespace

void fillStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // An open takes the lowest free number, which is this one: the lower
        // ones are open by now. Without a null device it stays closed.
        while (::open("/dev/null", O_RDWR | O_NOCTTY) < 0 && errno == EINTR) {
        }
    }
}

void consoleWrite(std::string_view text) {
    if (open != nullptr) {
        open->text_.append(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

ConsoleBuffer::ConsoleBuffer() : outer_(open) { open = this; }

ConsoleBuffer::~ConsoleBuffer() { open = outer_; }

std::string ConsoleBuffer::take() { return std::exchange(text_, {}); }

}  // namespace platform
