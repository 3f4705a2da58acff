/*
 * Options are registered by name into one map, where a later add of the same name replaces the
 * earlier record. parse() resets every value to its default, walks the arguments in order, stores
 * values, and records each name it meets in given_. It stops at the first argument that is not an
 * option. Every error goes through fail(), which calls the handler and makes parse() return false.
 * Integer values are read with parseInteger.
 */
#include "platform/options.hpp"

#include <limits>

namespace platform {

void OptionSet::addText(const std::string& name, const std::string& def, const std::string& help) {
    // The current value starts equal to the default, so text(), integer() and on() return the
    // default even before any parse.
    Option o{Kind::Text, help, def, 0, def, 0, false};
    options_[name] = o;
}

void OptionSet::addInteger(const std::string& name, int64_t def, const std::string& help) {
    Option o{Kind::Integer, help, "", def, "", def, false};
    options_[name] = o;
}

void OptionSet::addSwitch(const std::string& name, const std::string& help) {
    Option o{Kind::Switch, help, "", 0, "", 0, false};
    options_[name] = o;
}

// Returns false so that each error path in parse() can end with "return fail();".
bool OptionSet::fail() {
    if (onError_) onError_();
    return false;
}

namespace {
bool parseSwitchValue(const std::string& v, bool& out) {
    if (v == "true") {
        out = true;
        return true;
    }
    if (v == "false") {
        out = false;
        return true;
    }
    return false;
}
}  // namespace

bool parseInteger(const std::string& text, int64_t& out) {
    size_t i = 0;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        neg = text[i] == '-';
        ++i;
    }
    int base = 10;
    // A lone "0" has fewer than two characters left and stays decimal. A 0 followed by any other
    // character selects octal and skips only the zero, so "017" is 15 and "08" fails at the base
    // check.
    if (text.size() - i >= 2 && text[i] == '0') {
        char p = text[i + 1];
        if (p == 'x' || p == 'X') {
            base = 16;
            i += 2;
        } else if (p == 'o' || p == 'O') {
            base = 8;
            i += 2;
        } else if (p == 'b' || p == 'B') {
            base = 2;
            i += 2;
        } else {
            base = 8;
            i += 1;
        }
    }
    // An empty text, a sign alone or a bare prefix such as "0x" has no digits and fails here.
    if (i >= text.size()) return false;
    // Accumulate as a magnitude so that the smallest value still fits.
    uint64_t mag = 0;
    const uint64_t limit = neg ? static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1
                               : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    for (; i < text.size(); ++i) {
        char c = text[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
        else return false;
        // Letters give 10 to 35, so "1a" in decimal fails here rather than as an unknown
        // character.
        if (d >= base) return false;
        // Checks before multiplying, so mag never wraps. With base 10 and limit 2^63-1, mag
        // 922337203685477580 still takes a digit d up to 7.
        if (mag > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
        mag = mag * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    // For "-9223372036854775808" mag is 2^63; 0 - mag wraps to 2^63, which converts to the
    // smallest int64_t.
    out = neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
    return true;
}

bool OptionSet::parse(const std::vector<std::string>& args) {
    for (auto& [name, o] : options_) {
        o.textValue = o.defText;
        o.intValue = o.defInt;
        o.switchValue = false;
    }
    given_.clear();
    leftOver_.reset();

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument or "-" is shorter than two characters, so it ends the parse and is
        // kept as leftOver.
        if (arg.size() < 2 || arg[0] != '-') {
            // The first non-option ends the parse.
            leftOver_ = arg;
            return true;
        }
        size_t dashes = 1;
        if (arg[1] == '-') {
            dashes = 2;
            if (arg.size() == 2) {
                // A lone "--" ends the parse.
                if (i + 1 < args.size()) leftOver_ = args[i + 1];
                return true;
            }
        }
        std::string name = arg.substr(dashes);
        // Rejects "---x", "--" followed by "=" and "-=v".
        if (name.empty() || name[0] == '-' || name[0] == '=') return fail();
        bool hasValue = false;
        std::string value;
        if (size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        auto it = options_.find(name);
        if (it == options_.end()) return fail();
        Option& o = it->second;
        if (o.kind == Kind::Switch) {
            bool b = true;
            if (hasValue && !parseSwitchValue(value, b)) return fail();
            o.switchValue = b;
        } else {
            if (!hasValue) {
                // The next argument is taken as the value even when it starts with "-", so "--out
                // -x" sets out to "-x".
                if (i + 1 >= args.size()) return fail();
                value = args[++i];
            }
            if (o.kind == Kind::Text) {
                o.textValue = value;
            } else {
                int64_t v = 0;
                if (!parseInteger(value, v)) return fail();
                o.intValue = v;
            }
        }
        // Recorded only after the value was accepted; an option given twice is recorded once.
        given_.insert(name);
    }
    return true;
}

std::string OptionSet::text(const std::string& name) const {
    auto it = options_.find(name);
    return it == options_.end() ? std::string() : it->second.textValue;
}

int64_t OptionSet::integer(const std::string& name) const {
    auto it = options_.find(name);
    return it == options_.end() ? 0 : it->second.intValue;
}

bool OptionSet::on(const std::string& name) const {
    auto it = options_.find(name);
    return it != options_.end() && it->second.switchValue;
}

}  // namespace platform
