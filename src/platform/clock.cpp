#include "platform/platform.hpp"

#include <ctime>
#include <fmt/format.h>
#include <mutex>
#include <thread>

namespace platform {

Time now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return Time{static_cast<int64_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec)};
}

void pause100ms() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

LocalTime toLocal(Time t) {
    // The C library makes the zone's name, which tm_zone points to, under a
    // lock of its own that the thread sanitizer cannot see: so a worker that
    // reads the name another one's conversion made looks unordered to it.
    // Converting and copying the name under a lock of ours orders the two.
    static std::mutex conversion;
    const std::lock_guard lock(conversion);
    time_t secs = static_cast<time_t>(t.sec);
    struct tm tm {};
    ::localtime_r(&secs, &tm);
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     t.nsec, tm.tm_gmtoff, tm.tm_zone ? tm.tm_zone : ""};
}

Time roundToSecond(Time t) {
    return Time{t.sec + (t.nsec >= 500'000'000 ? 1 : 0), 0};
}

int64_t roundDurationToSecond(int64_t ns) {
    constexpr int64_t s = 1'000'000'000LL;
    int64_t q = ns / s;
    int64_t r = ns % s;
    if (r < 0) r = -r;
    if (r * 2 >= s) q += ns < 0 ? -1 : 1;
    return q * s;
}

namespace {
// Digits of v below 10^prec as a fraction without trailing zeros (".5"),
// or nothing when they are all zero.
std::string fraction(uint64_t v, int prec) {
    std::string digits(static_cast<size_t>(prec), '0');
    for (int i = prec - 1; i >= 0; --i) {
        digits[static_cast<size_t>(i)] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    size_t end = digits.find_last_not_of('0');
    if (end == std::string::npos) return "";
    return "." + digits.substr(0, end + 1);
}
}  // namespace

std::string durationText(int64_t ns) {
    if (ns == 0) return "0s";
    const bool neg = ns < 0;
    uint64_t u = neg ? static_cast<uint64_t>(0) - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
    std::string out;
    if (u < 1'000'000'000ULL) {
        if (u < 1'000ULL) {
            out = fmt::format("{}ns", u);
        } else if (u < 1'000'000ULL) {
            out = fmt::format("{}{}µs", u / 1'000ULL, fraction(u % 1'000ULL, 3));
        } else {
            out = fmt::format("{}{}ms", u / 1'000'000ULL, fraction(u % 1'000'000ULL, 6));
        }
    } else {
        std::string frac = fraction(u % 1'000'000'000ULL, 9);
        uint64_t secs = u / 1'000'000'000ULL;
        out = fmt::format("{}{}s", secs % 60, frac);
        uint64_t mins = secs / 60;
        if (mins > 0) {
            out = fmt::format("{}m", mins % 60) + out;
            uint64_t hours = mins / 60;
            if (hours > 0) out = fmt::format("{}h", hours) + out;
        }
    }
    return neg ? "-" + out : out;
}

std::string reportDateText(Time t) {
    // A 24-hour clock: without AM/PM a 12-hour one would write an evening
    // as its morning, and sort it there.
    LocalTime lt = toLocal(t);
    return fmt::format("{:02}/{:02}/{:04} {:02};{:02};{:02}.{:03}", lt.month, lt.day, lt.year, lt.hour, lt.minute,
                       lt.second, lt.nsec / 1'000'000);
}

std::string timeText(Time t) {
    LocalTime lt = toLocal(t);
    long off = lt.gmtOffset;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}{} {}{:02}{:02} {}", lt.year, lt.month, lt.day, lt.hour,
                       lt.minute, lt.second, fraction(static_cast<uint64_t>(lt.nsec), 9), sign, off / 3600,
                       (off % 3600) / 60, lt.zone);
}

std::string utcTimeText(Time t) {
    const time_t secs = static_cast<time_t>(t.sec);
    struct tm tm {};
    ::gmtime_r(&secs, &tm);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}{} +0000 UTC", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction(static_cast<uint64_t>(t.nsec), 9));
}

std::string errorStampText(Time t) {
    LocalTime lt = toLocal(t);
    return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", lt.year, lt.month, lt.day, lt.hour, lt.minute,
                       lt.second);
}

}  // namespace platform
