// The analysis driver: one file in, a result code, the report text, a
// warning text and the extracted strings out.
#include <algorithm>
#include <exception>
#include <fmt/format.h>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/console.hpp"
#include "ssdeep/ssdeep.hpp"
#include "xk/analysis.hpp"
#include "xk/content.hpp"
#include "xk/digests.hpp"
#include "xk/limits.hpp"
#include "xk/run.hpp"
#include "xk/steps.hpp"
#include "xk/verdict.hpp"
#include "xk/words.hpp"
#include "xk/xk.hpp"

namespace xk {

namespace {

// Reads the file's bytes, no more than the size it had when it was opened,
// and feeds every byte to the digests as it arrives. A read error or a file
// that shrank ends the read; what was read until then counts.
Bytes readContent(const OpenedFile& file, DigestSink& sink) {
    Bytes buf;
    const auto expect = static_cast<size_t>(file.size());
    buf.resize(expect);  // not zero-filled: see ContentAllocator
    const bool parallel = expect >= kParallelDigestBytes;
    // The sums read buf while it fills: they must stop before buf can go,
    // whatever way this function is left.
    struct StopSums {
        DigestSink* sink;
        ~StopSums() {
            if (sink != nullptr) sink->stopParallel();
        }
    } stopSums{parallel ? &sink : nullptr};
    if (parallel) sink.startParallel(buf.data());
    size_t got = 0;
    while (got < expect) {
        const size_t want = std::min(kReadBlock, expect - got);
        const size_t n = file.readAt(got, {buf.data() + got, want});
        if (!parallel) sink.update({buf.data() + got, n});
        got += n;
        if (parallel) sink.publish(got);
        if (n < want) break;
    }
    if (parallel) sink.stopParallel();
    buf.resize(got);
    return buf;
}

// The digests of a file above XkFileMax, streamed through one block: such a
// file is never held in memory.
void streamDigests(const OpenedFile& file, DigestSink& sink) {
    Bytes block(kReadBlock);
    for (uint64_t off = 0; off < file.size();) {
        const size_t n = file.readAt(off, block);
        if (n == 0) break;
        sink.update({block.data(), n});
        off += n;
    }
}

// The fuzzy hash's view of a file above XkFileMax: it reads the file from
// its start once per block size it tries.
class StreamedFile : public ssdeep::Reader {
public:
    explicit StreamedFile(const OpenedFile& file) : file_(file) {}
    bool rewind(std::string&) override {
        pos_ = 0;
        return true;
    }
    size_t read(std::span<uint8_t> buf) override {
        const size_t n = file_.readAt(pos_, buf);
        pos_ += n;
        return n;
    }

private:
    const OpenedFile& file_;
    uint64_t pos_ = 0;
};

void writeHead(Analysis& a) {
    std::string& r = a.report;
    r += pf("Xk Report:");
    r += pf2(fmt::format("Xk Version: {} {}", kEngineVersion, SORVANE_NOTICE));
    r += pf2("Xk Report Date: " + platform::reportDateText(a.start));
    r += pf2("Name: " + fileName(a.path));
    r += pf2(fmt::format("Size: {}", a.size));
    r += pf2("Date: " + platform::timeText(a.mtime));
    r += pf2(fmt::format("XkID1: {}", a.xkid1));
    r += pf2(fmt::format("XkID2: {}", a.xkid2));
    r += pf2(fmt::format("XkFileMax: {}", XkFileMax));
    r += pf2(fmt::format("XkFileLimit: {}", XkFileLimit));
    r += pf2(fmt::format("Majic: {}", majic(a.kind)));
    r += pf2("File_Sig: " + a.sigText);
    if (a.trFile) r += pf2("Xkwords: Max Strings Threshold Reached");
    r += pf2("MD5: " + a.md5);
    r += pf2("SHA1: " + a.sha1);
    r += pf2("SHA256: " + a.sha256);
    r += pf2("SHA512: " + a.sha512);
    r += pf2("CRC32C: " + a.crc);
    r += pf2("SSDEEP: " + a.fuzzy);
    r += pf2("PDB Path: " + a.pdbPath);
    r += pf2(fmt::format("B64 Count: {}", a.b64));
}

// Which failures end the analysis quietly with code 0: none until the macro
// status of a compound file or the start of the rule scan.
enum class Armed { None, AfterMacroStatus, RuleScan };

// The inspector steps in their order, each for the kinds and sizes it serves.
void runSteps(Analysis& a, const Inspectors& steps, Armed& armed) {
    const Kind k = a.kind;
    const bool mz = k == Kind::MZ;
    if (mz) steps.versionInfo(a);
    if ((mz || k == Kind::MOX || k == Kind::UNK) && a.inFull) steps.entropy(a);
    if (mz) steps.entryPoint(a);
    if (mz) steps.certificates(a);
    if (k == Kind::MOX) {
        const std::optional<int> status = steps.macroStatus(a);
        armed = Armed::AfterMacroStatus;
        if (status) {
            // 0 a VBA project was read, 1 none, 2 the check failed.
            if (*status == 0 || *status == 2) a.flags.SetBit(kMacroReason, true);
            a.report += pf2(fmt::format("Macro: {}", *status == 1 ? 0 : *status + 1));
        }
    } else {
        a.report += pf2("Macro: 0");
    }
    a.report += pf2(fmt::format("Moxie: {}", a.mox));
    if ((k == Kind::PDF || mz) && a.inFull) steps.model(a);
    if (mz) steps.scoreLines(a);
    if (!a.warning.empty()) a.report += a.warning;
    if (mz || k == Kind::ELF || k == Kind::MAC || k == Kind::UNK) {
        armed = Armed::RuleScan;
        steps.ruleScan(a);
    }
}

}  // namespace

XkResult analyse(Engine& engine, const std::string& path, bool debug, const std::string& mode,
                 const Inspectors& steps, const ContentSeen& seen) {
    Analysis a(engine, path, debug, mode);
    a.start = platform::now();
    a.flags.Clear();
    a.flags.SetBit(0, true);

    const platform::FileStatus st = platform::stat(path);
    if (st.err != 0) return XkResult{2, "", "Warning: File not found.", ""};
    a.size = st.size;
    a.mtime = st.mtime;

    // The one handle of the analysis; what is not a regular file counts as
    // a file that cannot be opened.
    const std::optional<OpenedFile> file = OpenedFile::open(path);
    if (!file) return XkResult{2, "", "Error: Failed to open file: " + path, ""};
    // The size that the reads keep to: should the file have been replaced
    // since its status was read, the limits still hold for what is read.
    a.size = static_cast<int64_t>(file->size());

    // A short file or a read error leaves zeros.
    (void)file->readAt(0, a.sig);
    a.sigText = fmt::format("{:02x}{:02x}{:02x}{:02x}", a.sig[0], a.sig[1], a.sig[2], a.sig[3]);
    a.kind = kindOf(a.sig);
    setOsBits(a.flags, a.kind);
    if (*kindWarning(a.kind) != '\0') a.warning = pf2(kindWarning(a.kind));

    if (a.size > XkFileMax) {
        a.flags.SetBit(kThresholdReason, true);
        a.warning = pf2("Warning: File is too large for analysis.");
        a.inFull = false;
    }
    if (a.size > XkFileLimit) {
        a.trFile = true;
        a.flags.SetBit(kThresholdReason, true);
    }

    // The digests are fed by the one read of the content. A file above
    // XkFileMax is not held: no step reads its bytes but the digests and the
    // fuzzy hash, which stream it, and the executable inspectors, which read
    // a mapping of it.
    // A file whose bytes the inspectors cannot read as the file's counts as
    // one that could not be read: a mapping that cannot be made, or a mapped
    // file that shrank while they read it (what they made of the zeros past
    // its new end is no finding of the file's).
    const auto unread = [&] { return XkResult{2, "", "Error: Failed to read file: " + path, ""}; };
    DigestSink sink;
    ssdeep::Result fuzzy;
    if (!a.inFull) {
        streamDigests(*file, sink);
        StreamedFile streamed(*file);
        fuzzy = ssdeep::FuzzyReader(streamed, static_cast<int64_t>(file->size()));
        if (a.kind == Kind::MZ) {
            // Without its mapping the inspectors would read no byte of the
            // file and judge it on that: a read failure, as a cut mapping is.
            std::optional<Content> mapped = Content::mapped(*file);
            if (!mapped) return unread();
            a.content = std::move(*mapped);
        }
    } else {
        a.content = Content(readContent(*file, sink));
        if (seen) seen(a.bytes());
    }
    const Digests dg = sink.finish();
    a.md5 = dg.md5;
    a.sha1 = dg.sha1;
    a.sha256 = dg.sha256;
    a.sha512 = dg.sha512;
    a.crc = dg.crc;

    // The fuzzy hash needs nothing the word scan touches, so on large files
    // it runs beside it.
    if (a.inFull) {
        // What ends the fuzzy hash on its thread (memory that ran out) ends
        // the analysis, once that thread is done.
        std::exception_ptr besideFailure;
        {
            std::jthread beside;
            if (!a.trFile && a.content.size() >= kParallelDigestBytes) {
                try {
                    beside = std::jthread([&] {
                        try {
                            fuzzy = ssdeep::FuzzyBytes(a.bytes());
                        } catch (...) {
                            besideFailure = std::current_exception();
                        }
                    });
                } catch (const std::system_error&) {
                }
            }
            if (!beside.joinable()) fuzzy = ssdeep::FuzzyBytes(a.bytes());
            if (!a.trFile) {
                Words w = getwords(a.bytes(), a.kind == Kind::UNK, engine.run().watch);
                a.words = std::move(w.lines);
                a.pdbPath = std::move(w.pdbPath);
                a.mox = w.mox;
                a.b64 = w.b64;
                if (a.mox > 0) a.flags.SetBit(kMoxieReason, true);
                if (a.b64 > 0) a.flags.SetBit(kBase64Reason, true);
            }
        }
        if (besideFailure) std::rethrow_exception(besideFailure);
    }
    if (fuzzy.error.empty()) {
        a.fuzzy = fuzzy.hash;
        for (char& c : a.fuzzy)
            if (c == ':') c = '|';
    }

    const HostIdentity& id = engine.run().identity();
    a.xkid1 = id.xkid1;
    a.xkid2 = id.xkid2;

    writeHead(a);

    Armed armed = Armed::None;
    int code = 0;
    try {
        runSteps(a, steps, armed);
        if (a.content.cut()) return unread();
        code = finishVerdict(a);
    } catch (const std::bad_alloc&) {
        // Memory that ran out is no failure of the file's: the host decides.
        throw;
    } catch (const std::exception& e) {
        if (a.content.cut()) return unread();
        if (armed == Armed::None) throw;
        if (armed == Armed::RuleScan) platform::consoleWrite(fmt::format("yPtr  {}\n", e.what()));
        return XkResult{};
    }

    std::string strings;
    if (engine.returnStrings()) strings = "\n" + pf("Xk Strings:") + a.words;
    return XkResult{code, std::move(a.report), std::move(a.warning), std::move(strings)};
}

XkResult xkd(Engine& engine, const std::string& path, bool debug, const std::string& mode, const ContentSeen& seen) {
    return analyse(engine, path, debug, mode, defaultInspectors(), seen);
}

XkResult Xkd(Engine& engine, const std::string& path, const std::string& mode, const ContentSeen& seen) {
    return xkd(engine, path, false, mode, seen);
}

}  // namespace xk
