// Pictures a hostile service sends the viewer, as bytes: a PNG whose few compressed bytes
// decode to more pixels than the viewer's budget, the 35-byte GIF whose screen claims
// 65535 x 65535 and a GIF whose frames together claim too much; headers that tell a reader
// other than the decoder a smaller size (a JPEG's frame behind bytes a reader could take for
// a segment, a TIFF whose width is written twice); a progressive JPEG of thousands of scans;
// honest GIFs whose decode takes long and one whose control extension hides a large frame,
// made by a small GIF encoder; and a recorder of the toolkit's
// assertions, so that a test sees one instead of its dialog.
#pragma once

#include <cstdio>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <wx/debug.h>
#include <wx/mstream.h>
#include <wx/zstream.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace hostile_pictures {

inline std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16 & 0xff),
            static_cast<char>(v >> 8 & 0xff), static_cast<char>(v & 0xff)};
}

inline uint32_t crc32(const std::string& bytes) {
    uint32_t c = 0xffffffffu;
    for (const char ch : bytes) {
        c ^= static_cast<uint8_t>(ch);
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

inline std::string pngChunk(const std::string& type, const std::string& data) {
    return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc32(type + data));
}

// A valid grey PNG of width x height whose every pixel is 0: a few hundred kilobytes that
// decode to width x height pixels.
inline std::string bombPng(uint32_t width, uint32_t height) {
    wxMemoryOutputStream packed;
    {
        wxZlibOutputStream z(packed, 9, wxZLIB_ZLIB);
        const std::string row(width + 1, '\0');  // filter byte 0, then the pixels
        for (uint32_t y = 0; y < height; ++y) z.Write(row.data(), row.size());
        z.Close();
    }
    std::string data(packed.GetSize(), '\0');
    packed.CopyTo(data.data(), data.size());
    const std::string header = be32(width) + be32(height) + std::string("\x08\x00\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", data) +
           pngChunk("IEND", "");
}

// 35 bytes: a GIF screen of 65535 x 65535 with a frame as large.
inline std::string screenGif() {
    return std::string(
        "GIF89a\xff\xff\xff\xff\x80\x00\x00\x00\x00\x00\xff\xff\xff"
        "\x2c\x00\x00\x00\x00\xff\xff\xff\xff\x00\x02\x02\x4c\x01\x00\x3b",
        35);
}

// A GIF of a small screen whose frames, each within the budget, together claim far more.
inline std::string framesGif(int frames) {
    std::string b("GIF89a\xa0\x0f\xa0\x0f\x80\x00\x00\x00\x00\x00\xff\xff\xff", 19);  // 4000^2
    for (int i = 0; i < frames; ++i)
        b += std::string("\x2c\x00\x00\x00\x00\xa0\x0f\xa0\x0f\x00\x02\x02\x4c\x01\x00", 15);
    return b + "\x3b";
}

inline std::string be16(unsigned v) {
    return {static_cast<char>(v >> 8 & 0xff), static_cast<char>(v & 0xff)};
}
inline std::string le16(unsigned v) {
    return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8 & 0xff)};
}
inline std::string le32(uint32_t v) {
    return le16(v & 0xffff) + le16(v >> 16);
}

// A JPEG's segments up to its first scan: a progressive frame of width x height, one
// component, and the header of its first (DC) scan. libjpeg reads its size; it has no data.
inline std::string jpegSegments(unsigned width, unsigned height) {
    return std::string("\xff\xc2\x00\x0b\x08", 5) + be16(height) + be16(width) +
           std::string("\x01\x01\x11\x00", 4) +
           std::string("\xff\xda\x00\x08\x01\x01\x00\x00\x00\x00", 10);
}

// 52 bytes: after the start marker "FF 00" and two bytes that a reader taking them for a
// segment's length skips, which hide a 20000 x 20000 frame; behind it a 64 x 64 one. libjpeg
// passes over the stray bytes and reads the large frame.
inline std::string hiddenFrameJpeg() {
    const std::string hidden = jpegSegments(20000, 20000);
    return std::string("\xff\xd8\xff\x00", 4) + be16(static_cast<unsigned>(hidden.size() + 2)) +
           hidden + jpegSegments(64, 64);
}

// A classic little-endian TIFF: one directory of entries (one value each; tag 273, the
// strip's offset, is filled in), then the strip's data.
struct TiffEntry {
    unsigned tag, type;  // type 3 SHORT, 4 LONG, 9 SLONG
    uint32_t value;
};
inline std::string tiffFile(const std::vector<TiffEntry>& entries, const std::string& data) {
    const uint32_t directorySize = static_cast<uint32_t>(2 + 12 * entries.size() + 4);
    std::string b = std::string("II*\0", 4) + le32(8) + le16(static_cast<unsigned>(entries.size()));
    for (const TiffEntry& e : entries) {
        const uint32_t v = e.tag == 273 ? 8 + directorySize : e.value;
        b += le16(e.tag) + le16(e.type) + le32(1) + (e.type == 3 ? le16(v) + le16(0) : le32(v));
    }
    return b + le32(0) + data;
}

// A grey uncompressed TIFF of width x height in one strip, whose data is cut to a byte.
inline std::string tiffHeader(uint32_t width, uint32_t height) {
    return tiffFile({{256, 4, width},
                     {257, 4, height},
                     {258, 3, 8},
                     {259, 3, 1},
                     {262, 3, 1},
                     {273, 4, 0},
                     {277, 3, 1},
                     {278, 4, height},
                     {279, 4, 1}},
                    std::string(1, '\0'));
}

// A TIFF of one deflated grey strip whose width tag comes twice: first SLONG 16000, then
// SHORT 10; 16000 rows. libtiff takes the first.
inline std::string twiceWidthTiff() {
    wxMemoryOutputStream packed;
    {
        wxZlibOutputStream z(packed, 9, wxZLIB_ZLIB);
        const std::string row(16000, '\0');
        for (int y = 0; y < 16; ++y) z.Write(row.data(), row.size());
        z.Close();
    }
    std::string data(packed.GetSize(), '\0');
    packed.CopyTo(data.data(), data.size());
    return tiffFile({{256, 9, 16000},
                     {256, 3, 10},
                     {257, 3, 16000},
                     {258, 3, 8},
                     {259, 3, 8},
                     {262, 3, 1},
                     {273, 4, 0},
                     {277, 3, 1},
                     {278, 3, 16000},
                     {279, 4, static_cast<uint32_t>(data.size())}},
                    data);
}

// The image data of a GIF frame of count pixels of one colour (0-3) as a GIF encoder writes
// it: the LZW code size 2, the codes (variable width, a clear code when the table is full)
// packed into sub-blocks of up to 255 bytes (the first of firstBlock), then the terminator.
inline std::string gifImageData(uint64_t count, uint8_t p, size_t firstBlock = 255) {
    constexpr int kClear = 4, kEnd = 5;
    std::vector<int> next(4096 * 4, -1);  // the table: code and pixel to the longer code
    std::string codes;
    uint32_t bits = 0;
    int held = 0, width = 3, free = kEnd + 1;
    auto put = [&](int code) {
        bits |= static_cast<uint32_t>(code) << held;
        for (held += width; held >= 8; held -= 8, bits >>= 8) codes += static_cast<char>(bits);
    };
    put(kClear);
    int run = -1;
    for (uint64_t i = 0; i < count; ++i) {
        if (run >= 0 && next[run * 4 + p] >= 0) {
            run = next[run * 4 + p];
            continue;
        }
        if (run >= 0) {
            put(run);
            if (free < 4096) {
                next[run * 4 + p] = free++;
                if (free > (1 << width) && width < 12) ++width;
            } else {
                put(kClear);
                std::fill(next.begin(), next.end(), -1);
                free = kEnd + 1;
                width = 3;
            }
        }
        run = p;
    }
    if (run >= 0) put(run);
    put(kEnd);
    if (held > 0) codes += static_cast<char>(bits);
    std::string data("\x02", 1);
    for (size_t at = 0, n = firstBlock; at < codes.size(); at += n, n = 255) {
        n = std::min(n, codes.size() - at);
        data += static_cast<char>(n) + codes.substr(at, n);
    }
    return data + std::string(1, '\0');
}

// A frame of width x height in colour 1 at the screen's corner.
inline std::string gifFrame(unsigned width, unsigned height, size_t firstBlock = 255) {
    return "\x2c" + le16(0) + le16(0) + le16(width) + le16(height) + std::string(1, '\0') +
           gifImageData(uint64_t{width} * height, 1, firstBlock);
}

// A GIF89a of a width x height screen with a global table of four colours, then body and
// the trailer.
inline std::string gifFile(unsigned width, unsigned height, const std::string& body) {
    return "GIF89a" + le16(width) + le16(height) + "\x81" + std::string(2, '\0') +
           std::string("\0\0\0\xff\xff\xff\x10\x20\x30\x40\x50\x60", 12) + body + "\x3b";
}

// An honest 8000 x 8000 GIF of one colour: some 44 KB that decode for a second or more.
inline std::string largeGif() {
    return gifFile(8000, 8000, gifFrame(8000, 8000));
}

// An honest animated GIF of 15 frames of 4000 x 4000, each of one colour: its frames within
// the viewer's budget, some 130 KB whose decode reads its data for a second or more.
inline std::string animatedGif() {
    std::string frames;
    for (int i = 0; i < 15; ++i)
        frames += std::string("\x21\xf9\x04\x00\x0a\x00\x00\x00", 8) + gifFrame(4000, 4000);
    return gifFile(4000, 4000, frames);
}

// Honest GIFs whose decode takes long, each with a moment to stop it (ms after the decode
// starts) and the size of its first frame: a single 8000 x 8000 frame, and 15 frames of
// 4000 x 4000, stopped at once and later on.
struct LongDecode {
    const char* what;
    const std::string& bytes;
    int afterMs;
    unsigned width, height;
};
inline const std::vector<LongDecode>& longGifDecodes() {
    static const std::string single = largeGif(), animated = animatedGif();
    static const std::vector<LongDecode> cases = {
        {"8000 x 8000 at once", single, 0, 8000, 8000},
        {"8000 x 8000 after 30 ms", single, 30, 8000, 8000},
        {"15 frames at once", animated, 0, 4000, 4000},
        {"15 frames after 50 ms", animated, 50, 4000, 4000},
        {"15 frames after 200 ms", animated, 200, 4000, 4000},
    };
    return cases;
}

// A 64 x 64 GIF whose graphic control extension gives its size byte as 217 instead of 4,
// some 150 KB. A reader that walks that extension as sub-blocks skips 217 bytes: the
// extension's 5 other bytes and the first 212 of a 20000 x 20000 frame (its descriptor, code
// size and a first data sub-block of 200 bytes), then walks the frame's other sub-blocks as
// the extension's and sees only the 64 x 64 frame after them. The toolkit's decoder reads the
// extension as 6 fixed bytes and decodes the large frame first.
inline std::string hiddenFrameGif() {
    return gifFile(64, 64,
                   std::string("\x21\xf9\xd9\x00\x00\x00\x00\x00", 8) +
                       gifFrame(20000, 20000, 200) + gifFrame(64, 64));
}

// A progressive grey JPEG of width x height made by libjpeg, its first scan then repeated
// repeats times more.
inline std::string repeatedScanJpeg(unsigned width, unsigned height, int repeats) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = width;
    c.image_height = height;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::string row(width, '\0');
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) row[x] = static_cast<char>((x * 7 + y * 3) & 0xff);
        JSAMPROW r = reinterpret_cast<JSAMPROW>(row.data());
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    const std::string file(reinterpret_cast<const char*>(out), outSize);
    jpeg_destroy_compress(&c);
    std::free(out);
    // The first scan: its header, then its data up to the next marker (FF, then neither 00
    // nor a restart marker).
    const size_t start = file.find("\xff\xda");
    size_t end = start + 2;
    while (end + 1 < file.size()) {
        const auto next = static_cast<uint8_t>(file[end + 1]);
        if (static_cast<uint8_t>(file[end]) == 0xff && next != 0 && (next < 0xd0 || next > 0xd7))
            break;
        ++end;
    }
    const std::string scan = file.substr(start, end - start);
    std::string b = file.substr(0, end);
    for (int i = 0; i < repeats; ++i) b += scan;
    return b + file.substr(end);
}

// Records every assertion of the toolkit while it lives (none shows its dialog).
class AssertionRecorder {
public:
    AssertionRecorder() {
        seen().clear();
        previous_ = wxSetAssertHandler(record);
    }
    ~AssertionRecorder() { wxSetAssertHandler(previous_); }
    static std::vector<std::string>& seen() {
        static std::vector<std::string> lines;
        return lines;
    }

private:
    static void record(const wxString& file, int line, const wxString&, const wxString& cond,
                       const wxString& msg) {
        seen().push_back(file.ToStdString() + ":" + std::to_string(line) + " " +
                         cond.ToStdString() + " " + msg.ToStdString());
    }
    wxAssertHandler_t previous_;
};

}  // namespace hostile_pictures
