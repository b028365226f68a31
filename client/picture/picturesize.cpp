#include "client/picture/picturesize.h"

#include <tiffio.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "client/picture/jpegreader.h"

namespace picture_size {

namespace {

constexpr tmsize_t kTiffDirectoryMemory = 64 << 20;

// Bounds-checked reads: every reader takes its bytes through these, so that a cut header
// reads as missing instead of beyond the buffer.
struct Bytes {
    const uint8_t* data;
    size_t size;

    bool has(size_t at, size_t n) const { return at <= size && n <= size - at; }
    uint32_t le16(size_t at) const { return data[at] | data[at + 1] << 8; }
    uint32_t be16(size_t at) const { return data[at] << 8 | data[at + 1]; }
    uint32_t le32(size_t at) const { return le16(at) | le16(at + 2) << 16; }
    uint32_t be32(size_t at) const { return be16(at) << 16 | be16(at + 2); }
    bool starts(const char* magic, size_t n) const {
        return has(0, n) && std::memcmp(data, magic, n) == 0;
    }
};

// The result of one format's reader: the size, or kNoSize / kTooLarge on their own (a GIF
// can be too large by its frames while its screen is small).
struct Size {
    Verdict verdict = Verdict::kNoSize;
    uint64_t width = 0, height = 0;
};

// Whether a picture of width x height lies beyond the budget (without overflowing).
bool beyondBudget(uint64_t width, uint64_t height) {
    return width > kMaxPixels || height > kMaxPixels || width * height > kMaxPixels;
}

Size sized(uint64_t width, uint64_t height) {
    if (width == 0 || height == 0) return {};
    return {beyondBudget(width, height) ? Verdict::kTooLarge : Verdict::kShowable, width, height};
}

// PNG: the first chunk is IHDR, width and height its first two big-endian words.
Size pngSize(const Bytes& b) {
    if (!b.has(8, 16) || std::memcmp(b.data + 12, "IHDR", 4) != 0) return {};
    return sized(b.be32(16), b.be32(20));
}

// JPEG: the frame header as libjpeg, the decoder, reads it.
Size jpegSize(const Bytes& b) {
    const jpeg_reader::Header h = jpeg_reader::readHeader(b.data, b.size);
    return sized(h.width, h.height);
}

// Skips a GIF's data sub-blocks from at; the position after their terminator, or 0 when the
// data ends first.
size_t skipGifBlocks(const Bytes& b, size_t at) {
    while (b.has(at, 1)) {
        const size_t n = b.data[at];
        if (n == 0) return at + 1;
        at += 1 + n;
    }
    return 0;
}

// The blocks of a GIF from its first after the screen and its colour table, walked as the
// toolkit's decoder reads them, so that the check counts what the decoder will decode: a
// graphic control extension is its label and 6 fixed bytes whatever its size byte says,
// every other extension and a frame's image data are sub-blocks, and a byte that starts no
// block is passed over.
class GifWalk {
public:
    explicit GifWalk(const Bytes& b) : b_(b) {
        if (!b.has(0, 13)) return;
        at_ = 13;
        if (b.data[10] & 0x80) at_ += 3u << ((b.data[10] & 7) + 1);
    }
    // Moves to the next frame's image descriptor; false at the trailer or the data's end.
    bool nextFrame() {
        if (frame_ != 0) at_ = frameEnd_;
        frame_ = 0;
        while (at_ != 0 && b_.has(at_, 1) && b_.data[at_] != 0x3b) {
            const uint8_t type = b_.data[at_];
            if (type == 0x2c) return enterFrame();
            if (type != 0x21) {
                ++at_;
            } else if (b_.has(at_, 2) && b_.data[at_ + 1] == 0xf9) {
                if (b_.has(at_, 8)) control_ = at_;
                at_ += 8;
            } else {
                at_ = b_.has(at_, 2) ? skipGifBlocks(b_, at_ + 2) : 0;
            }
        }
        return false;
    }
    uint64_t width() const { return b_.le16(frame_ + 5); }
    uint64_t height() const { return b_.le16(frame_ + 7); }
    // The frame's bytes, its descriptor to its image data's terminator (or the data's end).
    size_t frameStart() const { return frame_; }
    size_t frameEnd() const { return frameEnd_; }
    // The last graphic control extension before the frame (0: none), its 8 bytes in the data.
    size_t control() const { return control_; }

private:
    bool enterFrame() {
        if (!b_.has(at_, 10)) return false;
        frame_ = at_;
        const uint8_t flags = b_.data[at_ + 9];
        size_t end = at_ + 10;
        if (flags & 0x80) end += 3u << ((flags & 7) + 1);
        end = b_.has(end, 1) ? skipGifBlocks(b_, end + 1) : 0;  // LZW code size, then data
        frameEnd_ = end != 0 ? end : b_.size;
        return true;
    }

    const Bytes& b_;
    size_t at_ = 0, frame_ = 0, frameEnd_ = 0, control_ = 0;
};

// GIF: the logical screen, then every frame (image descriptor) up to the trailer; the decoder
// makes a buffer for each frame, so all of them count.
Size gifSize(const Bytes& b) {
    if (!b.has(6, 7)) return {};
    Size size = sized(b.le16(6), b.le16(8));
    if (size.verdict != Verdict::kShowable) return size;
    GifWalk walk(b);
    uint64_t frames = 0, total = 0;
    while (walk.nextFrame()) {
        const uint64_t pixels = walk.width() * walk.height();
        total += pixels + kGifFrameCost;
        ++frames;
        if (pixels > kMaxPixels || total > kGifFramesMaxPixels) {
            size.verdict = Verdict::kTooLarge;
            return size;
        }
    }
    if (frames == 0) size.verdict = Verdict::kNoSize;
    return size;
}

// BMP: the file header, then the info header, whose first word is its size: 12 for the old
// core header (16-bit width and height), more for the others (32-bit, a negative height
// for rows stored top-down).
Size bmpSize(const Bytes& b) {
    if (!b.has(14, 12)) return {};
    const uint32_t header = b.le32(14);
    if (header == 12) return sized(b.le16(18), b.le16(20));
    if (header < 16) return {};
    const int32_t width = static_cast<int32_t>(b.le32(18));
    const int64_t height = static_cast<int32_t>(b.le32(22));
    if (width <= 0) return {};
    return sized(static_cast<uint64_t>(width),
                 static_cast<uint64_t>(height < 0 ? -height : height));
}

// TIFF (classic and BigTIFF, either byte order): the first directory as libtiff, the
// decoder, reads it, from the bytes in memory.
struct TiffFile {
    const Bytes& b;
    toff_t at = 0;
};

tmsize_t tiffRead(thandle_t h, void* buffer, tmsize_t n) {
    auto* f = static_cast<TiffFile*>(h);
    if (n <= 0 || f->at >= f->b.size) return 0;
    const size_t count = std::min(static_cast<size_t>(n), f->b.size - static_cast<size_t>(f->at));
    std::memcpy(buffer, f->b.data + f->at, count);
    f->at += count;
    return static_cast<tmsize_t>(count);
}
tmsize_t tiffWrite(thandle_t, void*, tmsize_t) {
    return 0;
}
toff_t tiffSeek(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<TiffFile*>(h);
    const toff_t base = whence == SEEK_CUR ? f->at : whence == SEEK_END ? f->b.size : 0;
    f->at = base + offset;
    return f->at;
}
int tiffClose(thandle_t) {
    return 0;
}
toff_t tiffFileSize(thandle_t h) {
    return static_cast<TiffFile*>(h)->b.size;
}
int tiffMap(thandle_t, void**, toff_t*) {
    return 0;
}
void tiffUnmap(thandle_t, void*, toff_t) {}
// A damaged file is told in the panel's words; libtiff's own messages go nowhere.
int tiffQuiet(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

Size tiffSize(const Bytes& b) {
    TiffFile file{b};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return {};
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffQuiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffQuiet, nullptr);
    // A directory's own tables need no more than this; a larger claim is a damaged file.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kTiffDirectoryMemory);
    TIFF* tif = TIFFClientOpenExt("picture", "r", &file, tiffRead, tiffWrite, tiffSeek, tiffClose,
                                  tiffFileSize, tiffMap, tiffUnmap, options);
    TIFFOpenOptionsFree(options);
    if (tif == nullptr) return {};
    uint32_t width = 0, height = 0;
    const bool known = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) == 1 &&
                       TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) == 1;
    TIFFClose(tif);
    return known ? sized(width, height) : Size{};
}

// PNM: "P1" to "P6", then the width and the height in decimal, with blanks and comments
// ("#" to the end of the line) between.
Size pnmSize(const Bytes& b) {
    size_t at = 2;
    uint64_t figures[2] = {0, 0};
    for (uint64_t& figure : figures) {
        for (;;) {
            if (!b.has(at, 1)) return {};
            const char c = static_cast<char>(b.data[at]);
            if (c == '#') {
                while (b.has(at, 1) && b.data[at] != '\n' && b.data[at] != '\r') ++at;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                ++at;
            } else {
                break;
            }
        }
        size_t digits = 0;
        for (; b.has(at, 1) && b.data[at] >= '0' && b.data[at] <= '9'; ++at, ++digits)
            if (digits < 12) figure = figure * 10 + (b.data[at] - '0');
        // A figure ends at a blank: one cut off by the end of the bytes is no figure.
        if (digits == 0 || !b.has(at, 1)) return {};
        if (digits >= 12) figure = kMaxPixels + 1;  // no 12-digit figure fits the budget
    }
    return sized(figures[0], figures[1]);
}

// PCX: the window's corners (xmin, ymin, xmax, ymax) in the 128-byte header.
Size pcxSize(const Bytes& b) {
    if (!b.has(0, 128)) return {};
    const uint32_t xmin = b.le16(4), ymin = b.le16(6), xmax = b.le16(8), ymax = b.le16(10);
    if (xmax < xmin || ymax < ymin) return {};
    return sized(xmax - xmin + 1, ymax - ymin + 1);
}

// TGA: width and height at 12 and 14 of the 18-byte header.
Size tgaSize(const Bytes& b) {
    return sized(b.le16(12), b.le16(14));
}

// TGA has no magic: the header's colour map type, image type and pixel depth must be ones
// the format defines.
bool looksLikeTga(const Bytes& b) {
    if (!b.has(0, 18) || b.data[1] > 1) return false;
    const uint8_t type = b.data[2], depth = b.data[16];
    const bool knownType =
        type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
    const bool knownDepth = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
    return knownType && knownDepth;
}

Format detect(const Bytes& b) {
    if (b.starts("\x89PNG\r\n\x1a\n", 8)) return Format::kPng;
    if (b.starts("GIF87a", 6) || b.starts("GIF89a", 6)) return Format::kGif;
    if (b.starts("\xff\xd8\xff", 3)) return Format::kJpeg;
    if (b.starts("BM", 2)) return Format::kBmp;
    if (b.starts("II*\0", 4) || b.starts("MM\0*", 4) || b.starts("II+\0", 4) ||
        b.starts("MM\0+", 4))
        return Format::kTiff;
    if (b.has(0, 2) && b.data[0] == 'P' && b.data[1] >= '1' && b.data[1] <= '6')
        return Format::kPnm;
    if (b.has(0, 3) && b.data[0] == 0x0a && b.data[1] <= 5 && b.data[2] == 1) return Format::kPcx;
    if (looksLikeTga(b)) return Format::kTga;
    return Format::kUnknown;
}

struct Reader {
    Format format;
    const char* name;
    Size (*size)(const Bytes&);
};
constexpr Reader kReaders[] = {
    {Format::kPng, "PNG", pngSize},    {Format::kJpeg, "JPEG", jpegSize},
    {Format::kGif, "GIF", gifSize},    {Format::kBmp, "BMP", bmpSize},
    {Format::kTiff, "TIFF", tiffSize}, {Format::kPnm, "PNM", pnmSize},
    {Format::kPcx, "PCX", pcxSize},    {Format::kTga, "TGA", tgaSize},
};

}  // namespace

Probe probe(const uint8_t* data, size_t size) {
    Probe p;
    if (data == nullptr) return p;
    const Bytes b{data, size};
    p.format = detect(b);
    for (const Reader& r : kReaders) {
        if (r.format != p.format) continue;
        const Size s = r.size(b);
        p.verdict = s.verdict;
        p.width = s.width;
        p.height = s.height;
    }
    return p;
}

const char* formatName(Format f) {
    for (const Reader& r : kReaders)
        if (r.format == f) return r.name;
    return "";
}

std::string refusalText(const Probe& p) {
    char text[320];
    switch (p.verdict) {
    case Verdict::kShowable: return std::string();
    case Verdict::kUnknown:
        return "This file is no picture the viewer shows (PNG, JPEG, GIF, BMP, TIFF, PNM, PCX "
               "or TGA).";
    case Verdict::kNoSize:
        std::snprintf(text, sizeof text,
                      "This %s picture is damaged: its header gives no size. It is not shown.",
                      formatName(p.format));
        return text;
    case Verdict::kTooLarge:
        if (beyondBudget(p.width, p.height))
            std::snprintf(text, sizeof text,
                          "This %s picture claims %" PRIu64 " x %" PRIu64
                          " pixels, more than the %" PRIu64
                          " megapixels the viewer decodes. It is not shown.",
                          formatName(p.format), p.width, p.height, kMaxPixels / 1000000);
        else
            std::snprintf(text, sizeof text,
                          "This GIF picture's frames claim more pixels than the viewer "
                          "decodes (%" PRIu64 " megapixels a frame). It is not shown.",
                          kMaxPixels / 1000000);
        return text;
    }
    return std::string();
}

std::string gifFirstFrame(const uint8_t* data, size_t size) {
    const Bytes b{data, size};
    GifWalk walk(b);
    if (!b.starts("GIF8", 4) || !walk.nextFrame()) return std::string();
    std::string out("GIF87a", 6);
    const size_t screenEnd = b.data[10] & 0x80 ? 13 + (3u << ((b.data[10] & 7) + 1)) : 13;
    out.append(reinterpret_cast<const char*>(data) + 6, screenEnd - 6);
    if (walk.control() != 0) out.append(reinterpret_cast<const char*>(data) + walk.control(), 8);
    out.append(reinterpret_cast<const char*>(data) + walk.frameStart(),
               walk.frameEnd() - walk.frameStart());
    out.push_back(0x3b);
    return out;
}

std::string tooManyScansText() {
    char text[160];
    std::snprintf(text, sizeof text,
                  "This JPEG picture has more than %d scans, more than the viewer decodes. It is "
                  "not shown.",
                  jpeg_reader::kMaxScans);
    return text;
}

}  // namespace picture_size
