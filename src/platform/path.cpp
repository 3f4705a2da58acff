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

}  // namespace

std::string joinPathOnDisk(std::string_view dir, std::string_view name) {
    std::string whole(dir);
    if (!whole.empty() && !name.empty()) whole += kSep;
    whole += name;
    if (whole.empty()) return whole;
    std::string_view path = whole;
    const size_t volLen = volumeLength(path);
    const std::string_view volume = path.substr(0, volLen);
    path.remove_prefix(volLen);
    const bool rooted = !path.empty() && isSep(path.front());
    const auto joined = [&](const std::vector<std::string_view>& parts) {
        std::string text(volume);
        if (rooted) text += kSep;
        for (size_t k = 0; k < parts.size(); ++k) {
            if (k > 0) text += kSep;
            text += parts[k];
        }
        return text;
    };
    // The name before ".." goes with it only where the system would climb
    // back out of it to the same place.
    const auto isPlainFolder = [&](const std::vector<std::string_view>& parts) {
        const FileStatus st = lstat(joined(parts));
        return st.err == 0 && st.isDir && !st.isLink;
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
            if (!parts.empty() && parts.back() != ".." && isPlainFolder(parts)) {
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

std::string lastElement(std::string_view path) {
    const size_t end = path.find_last_not_of("/\\");
    if (end == std::string_view::npos) return "";
    path = path.substr(0, end + 1);
    const size_t sep = path.find_last_of("/\\");
    return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

}  // namespace platform
