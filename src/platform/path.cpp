#include "platform/platform.hpp"

#include <vector>

namespace platform {

namespace {
// On Windows both characters separate; elsewhere a backslash is an ordinary
// character of a file name and must survive cleaning.
bool isSep(char c) {
    return c == '/' || c == kSep;
}

#ifdef _WIN32
size_t volumeLength(std::string_view p) {
    const bool letter = !p.empty() && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
    return letter && p.size() >= 2 && p[1] == ':' ? 2 : 0;
}
#else
size_t volumeLength(std::string_view) {
    return 0;
}
#endif

// Cleans path as cleanPath does; a name followed by ".." vanishes with it
// only where mayClimb allows it for the path up to and including the name.
template <typename MayClimb>
std::string clean(std::string_view path, const MayClimb& mayClimb) {
    const size_t volLen = volumeLength(path);
    std::string out(path.substr(0, volLen));
    path.remove_prefix(volLen);
    const bool rooted = !path.empty() && isSep(path.front());
    const auto joined = [&](const std::vector<std::string_view>& parts) {
        std::string text = out;
        if (rooted) text += kSep;
        for (size_t k = 0; k < parts.size(); ++k) {
            if (k > 0) text += kSep;
            text += parts[k];
        }
        return text;
    };

    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < path.size()) {
        if (isSep(path[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < path.size() && !isSep(path[j])) ++j;
        std::string_view elem = path.substr(i, j - i);
        i = j;
        if (elem == ".") continue;
        if (elem == "..") {
            if (!parts.empty() && parts.back() != ".." && mayClimb(parts, joined)) {
                parts.pop_back();
            } else if (!rooted || !parts.empty()) {
                // Nothing left to climb out of in a relative path, or a name
                // that must stay: the ".." stays; above a root there is
                // nothing, so it vanishes.
                parts.push_back(elem);
            }
            continue;
        }
        parts.push_back(elem);
    }

    std::string text = joined(parts);
    if (!rooted && parts.empty()) text += '.';
    return text;
}

}  // namespace

std::string cleanPath(std::string_view path) {
    return clean(path, [](const auto&, const auto&) { return true; });
}

std::string joinPathOnDisk(std::string_view dir, std::string_view name) {
    std::string joined(dir);
    if (!joined.empty() && !name.empty()) joined += kSep;
    joined += name;
    if (joined.empty()) return joined;
    return clean(joined, [](const std::vector<std::string_view>& parts, const auto& text) {
        const FileStatus st = lstat(text(parts));
        return st.err == 0 && st.isDir && !st.isLink;
    });
}

std::string lastElement(std::string_view path) {
    const size_t end = path.find_last_not_of("/\\");
    if (end == std::string_view::npos) return "";
    path = path.substr(0, end + 1);
    const size_t sep = path.find_last_of("/\\");
    return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

std::string joinPath(std::string_view dir, std::string_view name) {
    if (dir.empty()) return name.empty() ? std::string() : cleanPath(name);
    if (name.empty()) return cleanPath(dir);
    std::string joined(dir);
    joined += kSep;
    joined += name;
    return cleanPath(joined);
}

}  // namespace platform
