#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "platform/console.hpp"
#include "xk/pe_inspectors.hpp"
#include "pe/pe.hpp"

namespace xk {

namespace {

constexpr double kNoMinTerm = 0.1;
constexpr std::string_view kNoPair = "0.0|0.0";
constexpr std::string_view kResourceSection = ".rsrc";

// Counts of byte values; the byte term of a value b is -log2(p)*p with
// p = count(b)/total. A table holding one value gives it -0.0.
class ByteTable {
public:
    void add(std::span<const uint8_t> bytes) {
        for (uint8_t b : bytes) ++counts_[b];
        total_ += static_cast<int64_t>(bytes.size());
    }

    template <typename F>
    void forEachTerm(F&& f) const {
        for (int64_t c : counts_) {
            if (c <= 0) continue;
            const double p = static_cast<double>(c) / static_cast<double>(total_);
            f(-std::log2(p) * p);
        }
    }

    double sum() const {
        double s = 0;
        forEachTerm([&](double t) { s += t; });
        return s;
    }

    // Minimum and maximum start from the first term met, so a one-value
    // table gives -0.0 for both; an empty one gives the defaults.
    std::pair<double, double> minMax(double emptyMin, double emptyMax) const {
        bool first = true;
        double lo = emptyMin, hi = emptyMax;
        forEachTerm([&](double t) {
            if (first) {
                lo = hi = t;
                first = false;
                return;
            }
            if (t < lo) lo = t;
            if (t > hi) hi = t;
        });
        return {lo, hi};
    }

    double average() const {
        int distinct = 0;
        for (int64_t c : counts_) distinct += c > 0;
        if (distinct == 0) return std::numeric_limits<double>::quiet_NaN();
        return sum() / distinct;
    }

private:
    std::array<int64_t, 256> counts_{};
    int64_t total_ = 0;
};

std::string pairText(double a, double b) { return sixDecimals(a) + "|" + sixDecimals(b); }

}  // namespace

std::string sixDecimals(double v) {
    if (std::isnan(v)) return "NaN";
    char buf[400];  // "%f" of the largest double needs 316 characters
    std::snprintf(buf, sizeof buf, "%f", v);
    return buf;
}

double calcEntropy(std::span<const uint8_t> buf) {
    ByteTable table;
    table.add(buf);
    return table.sum();
}

Entropy2Result entropy2(Analysis& a) {
    try {
        const auto& image = a.image();
        if (!image) return {"error", 3, kNoMinTerm};

        Entropy2Result r{"", 2, kNoMinTerm};
        std::string lastPair(kNoPair);
        ByteTable table;
        for (const auto& s : image->sections) {
            // The engine's own sections weigh once and take no part in the
            // smallest term: their bytes are ours, not the file's.
            if (s.name.find(SORVANE_MARKER) != std::string::npos) {
                a.markerSectionFound = true;
                table.add(s.data);
                continue;
            }
            if (s.name.empty()) r.status = 5;
            table.add(s.data);
            const auto [lo, hi] = table.minMax(kNoMinTerm, 0);
            lastPair = pairText(lo, hi);
            if (r.minTerm > lo) r.minTerm = lo;
            table.add(s.data);
        }
        r.summary = pairText(table.average(), table.minMax(kNoMinTerm, 0).second) + "|" + lastPair;
        return r;
    } catch (const std::bad_alloc&) {
        throw;  // memory that ran out is the host's to judge, not this step's failure
    } catch (const std::exception&) {
        return {"", 0, 0};
    }
}

std::string entropy(Analysis& a) {
    try {
        const auto& image = a.image();
        if (!image) {
            platform::consoleWrite(fmt::format("entropy  {}\n", image.error()));
            return "";
        }
        ByteTable table;
        std::string resourcePair(kNoPair);
        for (const auto& s : image->sections) {
            table.add(s.data);
            if (s.name == kResourceSection) {
                const auto [lo, hi] = table.minMax(0, 0);
                resourcePair = pairText(lo, hi);
                table.add(s.data);
            }
        }
        return pairText(table.average(), table.minMax(0, 0).second) + "|" + resourcePair;
    } catch (const std::bad_alloc&) {
        throw;  // memory that ran out is the host's to judge, not this step's failure
    } catch (const std::exception& e) {
        platform::consoleWrite(fmt::format("entropy  {}\n", e.what()));
        return "";
    }
}

}  // namespace xk
