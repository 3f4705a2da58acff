// Zip archives built at run time, for the containers too large to keep as
// fixtures: members deflated by zlib, and central-directory entries that may
// name one member's data again and again, as crafted archives do.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "cfb_builder.hpp"

namespace oletest {

// Raw deflate (no zlib header), as zip method 8 stores it.
inline Bytes deflateRaw(std::span<const uint8_t> data) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

// A member's data as written once: deflated bytes, CRC and inflated size.
struct ZipData {
    Bytes deflated;
    uint32_t crc = 0;
    uint32_t size = 0;
};

inline ZipData zipData(std::span<const uint8_t> plain) {
    return {deflateRaw(plain), static_cast<uint32_t>(crc32(0, plain.data(), static_cast<uInt>(plain.size()))),
            static_cast<uint32_t>(plain.size())};
}

class ZipWriter {
public:
    // Writes a local header and the data; returns where the header starts.
    size_t local(const std::string& name, const ZipData& d) {
        const size_t at = out_.size();
        add32(out_, 0x04034b50);
        add16(out_, 20);
        add16(out_, 0);
        add16(out_, 8);
        add32(out_, 0);  // time and date
        add32(out_, d.crc);
        add32(out_, static_cast<uint32_t>(d.deflated.size()));
        add32(out_, d.size);
        add16(out_, static_cast<uint16_t>(name.size()));
        add16(out_, 0);
        addBytes(out_, name);
        out_.insert(out_.end(), d.deflated.begin(), d.deflated.end());
        return at;
    }
    // A central-directory entry for the local header at offset; declared is
    // the inflated size it claims.
    void central(const std::string& name, const ZipData& d, size_t offset, uint32_t declared) {
        Bytes& c = central_;
        add32(c, 0x02014b50);
        add16(c, 20);
        add16(c, 20);
        add16(c, 0);
        add16(c, 8);
        add32(c, 0);
        add32(c, d.crc);
        add32(c, static_cast<uint32_t>(d.deflated.size()));
        add32(c, declared);
        add16(c, static_cast<uint16_t>(name.size()));
        add16(c, 0);
        add16(c, 0);
        add16(c, 0);
        add16(c, 0);
        add32(c, 0);
        add32(c, static_cast<uint32_t>(offset));
        addBytes(c, name);
        ++entries_;
    }
    void member(const std::string& name, const ZipData& d) { central(name, d, local(name, d), d.size); }

    Bytes finish() const {
        Bytes out = out_;
        const size_t cdAt = out.size();
        out.insert(out.end(), central_.begin(), central_.end());
        add32(out, 0x06054b50);
        add16(out, 0);
        add16(out, 0);
        add16(out, static_cast<uint16_t>(entries_));
        add16(out, static_cast<uint16_t>(entries_));
        add32(out, static_cast<uint32_t>(central_.size()));
        add32(out, static_cast<uint32_t>(cdAt));
        add16(out, 0);
        return out;
    }

private:
    Bytes out_;
    Bytes central_;
    size_t entries_ = 0;
};

// A compound file without a project (an embedded object's streams), padded
// with zeros to size bytes: a member that the reader parses and passes over.
// Deflated without ever holding the padding: after a full flush the
// compressor starts afresh, so every megabyte of zeros deflates to the same
// bytes, which are written once and repeated.
inline ZipData paddedObject(size_t size) {
    const Bytes head = simpleCfb({{u"\x01Ole10Native", bytesOf("embedded object")}, {u"\x01CompObj", Bytes(60, 1)}});
    if (size < head.size()) throw std::invalid_argument("padded object smaller than its streams");
    constexpr size_t kBlock = 1 << 20;
    const Bytes zeros(kBlock, 0);
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    Bytes out;
    const auto run = [&](std::span<const uint8_t> in, int flush) {
        z.next_in = const_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(in.size());
        Bytes piece(deflateBound(&z, in.size()) + 64);
        z.next_out = piece.data();
        z.avail_out = static_cast<uInt>(piece.size());
        const int rc = deflate(&z, flush);
        if (z.avail_in != 0 || (rc != Z_OK && rc != Z_STREAM_END)) throw std::runtime_error("deflate");
        piece.resize(piece.size() - z.avail_out);
        return piece;
    };
    const auto append = [&](const Bytes& piece) { out.insert(out.end(), piece.begin(), piece.end()); };
    append(run(head, Z_FULL_FLUSH));
    uLong crc = crc32(0, head.data(), static_cast<uInt>(head.size()));
    size_t left = size - head.size();
    const Bytes block = left >= kBlock ? run(zeros, Z_FULL_FLUSH) : Bytes();
    for (; left >= kBlock; left -= kBlock) {
        append(block);
        crc = crc32(crc, zeros.data(), static_cast<uInt>(kBlock));
    }
    append(run(std::span<const uint8_t>(zeros.data(), left), Z_FINISH));
    crc = crc32(crc, zeros.data(), static_cast<uInt>(left));
    deflateEnd(&z);
    return {std::move(out), static_cast<uint32_t>(crc), static_cast<uint32_t>(size)};
}

// The crafted containers of the macro status's work bound.
// Eleven members that would inflate to 100,000,000 bytes each: 1 MB of zip
// for 1.1 GB of members.
inline Bytes elevenMemberBomb() {
    const ZipData d = paddedObject(100'000'000);
    ZipWriter z;
    for (int i = 0; i < 11; ++i) z.member("word/embeddings/oleObject" + std::to_string(i) + ".bin", d);
    return z.finish();
}

// One member of 99,000,000 bytes named by 3,000 central-directory entries.
inline Bytes overlappingBomb() {
    const ZipData d = paddedObject(99'000'000);
    ZipWriter z;
    const size_t at = z.local("a.bin", d);
    for (int i = 0; i < 3000; ++i) z.central("a" + std::to_string(i) + ".bin", d, at, d.size);
    return z.finish();
}

// 1,000 members of 1,000,000 bytes each that tell their true sizes: nothing
// gives them away before they are inflated.
inline Bytes thousandMemberBomb() {
    const ZipData d = paddedObject(1'000'000);
    ZipWriter z;
    for (int i = 0; i < 1000; ++i) z.member("o" + std::to_string(i) + ".bin", d);
    return z.finish();
}

}  // namespace oletest
