// Console lines written while one file is handled. Files are analysed side
// by side on worker threads, yet every line must reach standard output in
// the order the walk hands the files on: a step writes its lines through
// consoleWrite, and while a ConsoleBuffer is open on the step's thread they
// collect there, in the buffer of the file that thread works on, until the
// host writes them out in the file's turn.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Opens the null device on each of the standard input, output and error
// descriptors (0 to 2) that is closed. A program started with one of them
// closed (`>&-`, as some schedulers start jobs) would otherwise get that
// number for the next file it opens, and its console lines would land in
// that file: the run log or a report. Call it before anything opens a file.
void fillStandardDescriptors();

// Appends text to the buffer open on this thread, or writes it to standard
// output (flushed, as the host's own lines are) when none is open.
void consoleWrite(std::string_view text);

// Collects what consoleWrite gets on the thread that opened it, for as long
// as it lives; a buffer opened inside another one hides it until it closes.
class ConsoleBuffer {
public:
    ConsoleBuffer();
    ~ConsoleBuffer();
    ConsoleBuffer(const ConsoleBuffer&) = delete;
    ConsoleBuffer& operator=(const ConsoleBuffer&) = delete;

    // The text collected so far; the buffer is empty afterwards.
    std::string take();

private:
    friend void consoleWrite(std::string_view text);
    std::string text_;
    ConsoleBuffer* outer_;
};

}  // namespace platform
