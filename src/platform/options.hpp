// The command-line option parser. The host and the plugin module add their
// options to the run's one set before the single parse at start-up; the
// plugin parses the same arguments again for every file. The parser prints
// nothing: every error goes to the error handler.
//
// Forms: -name or --name; a text or integer option takes the next argument
// or the text after "="; a switch stands alone or takes =true or =false. A
// later occurrence wins; the first non-option, "-" or "--" ends the parse,
// and what is left behind it is kept for the caller to judge.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform {

class OptionSet {
public:
    enum class Kind { Text, Integer, Switch };

    void addText(const std::string& name, const std::string& def, const std::string& help);
    void addInteger(const std::string& name, int64_t def, const std::string& help);
    void addSwitch(const std::string& name, const std::string& help);

    // Called on every parse error; when it returns, parse() returns false.
    void setErrorHandler(std::function<void()> handler) { onError_ = std::move(handler); }

    // Parses the arguments behind the program path. Values start again from
    // their defaults on every call.
    bool parse(const std::vector<std::string>& args);

    std::string text(const std::string& name) const;
    int64_t integer(const std::string& name) const;
    bool on(const std::string& name) const;
    // The options that the last parse actually met, by name.
    const std::set<std::string>& given() const { return given_; }
    // The first argument that the last parse left behind: the argument that
    // ended it (one that is not an option, or "-"), or the first one behind a
    // lone "--". Empty when every argument was taken.
    const std::optional<std::string>& leftOver() const { return leftOver_; }

private:
    struct Option {
        Kind kind;
        std::string help;
        std::string defText;
        int64_t defInt = 0;
        std::string textValue;
        int64_t intValue = 0;
        bool switchValue = false;
    };
    bool fail();
    std::map<std::string, Option> options_;
    std::set<std::string> given_;
    std::optional<std::string> leftOver_;
    std::function<void()> onError_;
};

// The command line of a run: the arguments the program was started with
// (the program path first) and the one option set of the run.
struct CommandLine {
    std::vector<std::string> args;
    OptionSet options;
    // Parses the arguments behind the program path.
    bool parse() {
        return options.parse(std::vector<std::string>(args.empty() ? args.end() : args.begin() + 1, args.end()));
    }
};

// Integer text in decimal, or with 0x, 0o, 0b or a leading 0 for hexadecimal,
// octal and binary; an optional sign. False when it does not parse or does
// not fit.
bool parseInteger(const std::string& text, int64_t& out);

}  // namespace platform
