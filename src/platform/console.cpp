#include "platform/console.hpp"

#include <cstdio>
#include <utility>

namespace platform {

namespace {

// Where this thread's console lines go while it handles a file. It holds no
// file's value: the text lives in the buffer, which the file's work owns.
thread_local ConsoleBuffer* open = nullptr;

}  // namespace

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
