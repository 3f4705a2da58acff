// Child processes whose standard output and error are collected together.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct ChildOutput {
    std::string output;  // standard output and error, in the order written
    int err = 0;         // errno when the program could not be started or its output not collected
    std::string error;   // what went wrong, when err is not 0
};

// Starts args[0] (a path, not searched for) with the rest as its arguments,
// as a list: no shell, no quoting. Both of its output streams go into one
// pipe; standard input is the null device. Waits for the program to end,
// without a time limit. Its exit status is not an error. args must not be
// empty.
ChildOutput runCombined(const std::vector<std::string>& args);

}  // namespace platform
