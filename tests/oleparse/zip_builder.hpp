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

// Raw deflate (no zlib header), as zip method 8 stores it; level 0 keeps
// the bytes as they are in stored blocks.
inline Bytes deflateRaw(std::span<const uint8_t> data, int level = 9) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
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

inline ZipData zipData(std::span<const uint8_t> plain, int level = 9) {
    return {deflateRaw(plain, level), static_cast<uint32_t>(crc32(0, plain.data(), static_cast<uInt>(plain.size()))),
            static_cast<uint32_t>(plain.size())};
}

class ZipWriter {
public:
    // Writes a local header and the data; returns where the header starts.
    // declared is the inflated size it claims (0 for the truth).
    size_t local(const std::string& name, const ZipData& d, uint32_t declared = 0) {
        const size_t at = out_.size();
        add32(out_, 0x04034b50);
        add16(out_, 20);
        add16(out_, 0);
        add16(out_, 8);
        add32(out_, 0);  // time and date
        add32(out_, d.crc);
        add32(out_, static_cast<uint32_t>(d.deflated.size()));
        add32(out_, declared ? declared : d.size);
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

// The bytes of head followed by zeros up to size bytes, deflated without
// ever holding the zeros: after a full flush the compressor starts afresh,
// so every megabyte of zeros deflates to the same bytes, which are written
// once and repeated.
inline ZipData deflatedWithZeros(std::span<const uint8_t> head, size_t size) {
    if (size < head.size()) throw std::invalid_argument("padded member smaller than its head");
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
    const uLong blockCrc = crc32(0, zeros.data(), static_cast<uInt>(kBlock));
    size_t left = size - head.size();
    const Bytes block = left >= kBlock ? run(zeros, Z_FULL_FLUSH) : Bytes();
    for (; left >= kBlock; left -= kBlock) {
        append(block);
        crc = crc32_combine(crc, blockCrc, static_cast<z_off_t>(kBlock));
    }
    append(run(std::span<const uint8_t>(zeros.data(), left), Z_FINISH));
    crc = crc32(crc, zeros.data(), static_cast<uInt>(left));
    deflateEnd(&z);
    return {std::move(out), static_cast<uint32_t>(crc), static_cast<uint32_t>(size)};
}

// A compound file without a project (an embedded object's streams), padded
// with zeros to size bytes: a member that the reader parses and passes over.
inline ZipData paddedObject(size_t size) {
    return deflatedWithZeros(simpleCfb({{u"\x01Ole10Native", bytesOf("embedded object")}, {u"\x01CompObj", Bytes(60, 1)}}),
                             size);
}

// An embedded picture as an office suite stores it: a compound file of
// 4096-byte sectors whose Ole10Native stream holds a blank bitmap, its FAT
// describing every sector, size bytes in all (rounded down to whole sectors).
inline ZipData blankPictureObject(size_t size) {
    constexpr size_t kSector = 4096;
    const size_t sectors = size / kSector - 1;  // after the header's sector
    // FAT sectors first, then the directory, CompObj and the picture.
    const uint32_t fatSectors = static_cast<uint32_t>((sectors + 1023) / 1024);
    if (size < 8 * kSector || fatSectors > 109)
        throw std::invalid_argument("picture object of an unfit size");
    const uint32_t dir = fatSectors;
    const uint32_t compObj = dir + 1;
    const uint32_t picture = dir + 2;
    const uint32_t pictureSectors = static_cast<uint32_t>(sectors) - picture;
    RawCfb f;
    f.shift = 12;
    f.setField(56, 0);  // MiniSectorCutoff: every stream in the FAT
    f.setField(48, dir);
    auto fat = [&](uint32_t n, uint32_t next) { f.fat(n / 1024, n % 1024, next); };
    for (uint32_t i = 0; i < fatSectors; ++i) {
        f.fatSector(i, i);
        fat(i, 0xFFFFFFFD);
    }
    fat(dir, 0xFFFFFFFE);
    fat(compObj, 0xFFFFFFFE);
    for (uint32_t i = 0; i < pictureSectors; ++i) fat(picture + i, i + 1 < pictureSectors ? picture + i + 1 : 0xFFFFFFFE);
    f.entry(dir, 0, u"Root Entry", 0xFFFFFFFE, 0, 5);
    f.entry(dir, 1, u"\x01CompObj", compObj, 76);
    const uint32_t streamSize = pictureSectors * static_cast<uint32_t>(kSector);
    f.entry(dir, 2, u"\x01Ole10Native", picture, streamSize);
    Bytes& first = f.sector(compObj);
    std::fill(first.begin(), first.begin() + 76, uint8_t{1});
    // The stream's own length, then a bitmap header; the pixels are blank.
    Bytes& pic = f.sector(picture);
    put32(pic, 0, streamSize - 4);
    pic[4] = 'B';
    pic[5] = 'M';
    put32(pic, 6, streamSize - 4);
    return deflatedWithZeros(f.build(), (sectors + 1) * kSector);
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

// The two crafted containers that made the work grow with what the central
// directory says rather than with the file.
// A member whose deflate stream starts with 400,000 empty blocks (each ten
// bits of fixed-Huffman header and end code, 500,000 bytes in all) before a
// small compound object, named by 10,000 central-directory entries: reading
// the first bytes of each entry walks the empty blocks again.
inline Bytes emptyBlocksZip() {
    ZipData d = zipData(simpleCfb({{u"\x01Ole10Native", bytesOf("embedded object")}}));
    Bytes stream;
    for (int i = 0; i < 100'000; ++i) stream.insert(stream.end(), {0x02, 0x08, 0x20, 0x80, 0x00});
    stream.insert(stream.end(), d.deflated.begin(), d.deflated.end());
    d.deflated = std::move(stream);
    ZipWriter z;
    const size_t at = z.local("word/embeddings/oleObject.bin", d);
    for (int i = 0; i < 10'000; ++i) z.central("word/embeddings/oleObject" + std::to_string(i) + ".bin", d, at, d.size);
    return z.finish();
}

// Eleven members of 99,000,000 bytes whose central directory and local
// headers both say 4,096: 1 MB of zip.
inline Bytes understatedZip() {
    const ZipData d = paddedObject(99'000'000);
    ZipWriter z;
    for (int i = 0; i < 11; ++i) {
        const std::string name = "word/embeddings/oleObject" + std::to_string(i) + ".bin";
        z.central(name, d, z.local(name, d, 4096), 4096);
    }
    return z.finish();
}

// A document with embedded pictures of objectSize bytes each, as an office
// suite writes it: content types, the main part, the objects; with a VBA
// project after them when project is given (the .docm form, in which the
// .bin extension is the project's and each object has its own override).
inline Bytes documentWithPictures(int objects, size_t objectSize, std::span<const uint8_t> project = {}) {
    const bool macro = !project.empty();
    std::string types = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                        R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)";
    types += macro ? R"(<Default Extension="bin" ContentType="application/vnd.ms-office.vbaProject"/>)"
                   : R"(<Default Extension="bin" ContentType="application/vnd.openxmlformats-officedocument.oleObject"/>)";
    types += R"(<Default Extension="xml" ContentType="application/xml"/>)";
    for (int i = 0; i < objects && macro; ++i)
        types += R"(<Override PartName="/word/embeddings/oleObject)" + std::to_string(i) +
                 R"(.bin" ContentType="application/vnd.openxmlformats-officedocument.oleObject"/>)";
    types += "</Types>";
    ZipWriter z;
    z.member("[Content_Types].xml", zipData(bytesOf(types)));
    z.member("word/document.xml", zipData(bytesOf(R"(<w:document xmlns:w="x"><w:body/></w:document>)")));
    const ZipData object = blankPictureObject(objectSize);
    for (int i = 0; i < objects; ++i) z.member("word/embeddings/oleObject" + std::to_string(i) + ".bin", object);
    if (macro) z.member("word/vbaProject.bin", zipData(project));
    return z.finish();
}

}  // namespace oletest
