#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/console.hpp"
#include "xk/pe_inspectors.hpp"
#include "pe/pe.hpp"
#include "xk/split.hpp"
#include "xk/xk.hpp"

namespace xk {

namespace {

constexpr int64_t kHighImageBase = 0x140000000;     // 64-bit images load at or above
constexpr int64_t kRewrittenImageBase = 0x180000000;
constexpr uint16_t kLowCharacteristicsMax = 0x2102;

// The DLL name of the symbol function + ":" + dll: the text after its first
// ":" up to the next ":" or the end, cut before its first ".". Worked out on
// the two parts so that no symbol text has to be built.
std::string_view dllNameOf(std::string_view function, std::string_view dll) {
    std::string_view name;
    if (auto c = function.find(':'); c != std::string_view::npos) {
        name = function.substr(c + 1);
        name = name.substr(0, name.find(':'));
    } else {
        name = dll.substr(0, dll.find(':'));
    }
    return name.substr(0, name.find('.'));
}

}  // namespace

ImpResult Recover(const std::function<ImpResult()>& step) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        throw;  // memory that ran out is the host's to judge, not this step's failure
    } catch (...) {
        return {};
    }
}

ImpResult imp(Analysis& a) {
    return Recover([&] {
        const auto& image = a.image();
        if (!image) throw Failure(image.error());

        // A DLL whose symbols come in two separate runs counts twice.
        long long symbols = 0, runs = 0;
        std::string_view previous;
        const auto walked = pe::forEachImport(*image, [&](std::string_view function, std::string_view dll) {
            const std::string_view name = dllNameOf(function, dll);
            if (name != previous) ++runs;
            previous = name;
            ++symbols;
        });
        if (!walked) throw Failure(walked.error());
        return ImpResult{pf2(fmt::format("Imported DLL Count: {}", runs)), symbols};
    });
}

ExtractResult extract(Analysis& a, bool reportErrors) {
    try {
        if (!a.image()) {
            return {"error", reportErrors ? pf2("Error: Program is unable to extract features.") : "", 0};
        }
        const auto& headers = a.headers();
        if (!headers) throw Failure(headers.error());

        const auto& fh = headers->fileHeader;
        int64_t imageBase = 0, majorOs = 0, minorOs = 0, subsystem = 0, dllCharacteristics = 0, stackReserve = 0;
        if (headers->optional == pe::OptionalHeaderKind::Pe32) {
            const auto& oh = headers->pe32.fixed;
            imageBase = oh.ImageBase;
            majorOs = oh.MajorOperatingSystemVersion;
            minorOs = oh.MinorOperatingSystemVersion;
            subsystem = oh.Subsystem;
            dllCharacteristics = oh.DllCharacteristics;
            stackReserve = oh.SizeOfStackReserve;
        } else {
            if (headers->optional == pe::OptionalHeaderKind::Pe32Plus) {
                imageBase = static_cast<int64_t>(headers->pe64.fixed.ImageBase);
                subsystem = headers->pe64.fixed.Subsystem;
            }
            // Signed on purpose: a base with the top bit set stays as it is.
            if (imageBase >= kHighImageBase) {
                imageBase = kRewrittenImageBase;
                subsystem = 2;
            }
        }

        // Set before the byte statistics: a failure there leaves it set.
        if (fh.Characteristics <= kLowCharacteristicsMax) a.lowCharacteristics = true;
        const std::string stats = entropy(a);
        const auto fields = splitAt(stats, '|');
        if (fields.size() < 4) throw Failure("byte statistics unavailable");
        if (fields[2] == "0.0" && fields[3] == "0.0") a.lowCharacteristics = false;

        ExtractResult r;
        r.features = fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|0", fh.Machine, fh.SizeOfOptionalHeader,
                                 fh.Characteristics, imageBase, majorOs, minorOs, subsystem, dllCharacteristics,
                                 stackReserve, stats);
        auto imports = imp(a);
        r.importBlock = std::move(imports.report);
        r.importCount = imports.count;
        return r;
    } catch (const std::bad_alloc&) {
        throw;  // memory that ran out is the host's to judge, not this step's failure
    } catch (const std::exception& e) {
        platform::consoleWrite(fmt::format("extract  {}\n", e.what()));
        return {"", "", 0};
    }
}

}  // namespace xk
