// The viewer's header reader: it finds the size the toolkit's own writers put into each
// format, refuses headers that claim more than the budget (GIF frames counted one by one
// and together) and reads cut headers as damaged, never beyond the bytes it is given.
#include <gtest/gtest.h>

#include <wx/gifdecod.h>
#include <wx/init.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/picture/picturesize.h"
#include "tests/client/picture/hostile_pictures.h"

namespace {

using picture_size::Format;
using picture_size::Probe;
using picture_size::Verdict;
using Bytes = std::string;

// Headers with zero bytes inside must reach this as a string built with an explicit length, since
// a plain literal ends at its first zero. An empty string is allowed as well: the vector then
// holds nothing, its data pointer may be null, and probe has to cope with a length of 0.
Probe probeOf(const Bytes& b) {
    // A copy of exactly the given length, so that a read past it is one the sanitizer sees.
    std::vector<uint8_t> exact(b.begin(), b.end());
    return picture_size::probe(exact.data(), exact.size());
}

using hostile_pictures::be32;
using hostile_pictures::le16;
using hostile_pictures::le32;

// The toolkit's own file of the format for a 123 x 45 picture (its GIF writer needs a picture
// of a palette; the GIF cases are built by hand below).
Bytes written(wxBitmapType type) {
    // The toolkit's start registers the BMP writer.
    static wxInitializer toolkit;
    // The PNG handler stands for the whole set: once it is found, the others are taken as
    // registered too, so repeated calls for the seven formats register them once.
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxInitAllImageHandlers();
    // The two sides differ, so a reader that takes width for height fails the comparison with 123
    // and 45.
    wxImage image(123, 45);
    image.SetRGB(wxRect(0, 0, 123, 45), 10, 200, 30);
    wxMemoryOutputStream out;
    // An empty result means the toolkit could not write the format. The caller asserts on it
    // before probing, so a missing writer is not mistaken for an unreadable header.
    if (!image.SaveFile(out, type)) return {};
    Bytes b(out.GetSize(), '\0');
    out.CopyTo(b.data(), b.size());
    return b;
}

TEST(PictureSize, TheToolkitsOwnFilesAreReadAtTheirSize) {
    const struct {
        wxBitmapType type;
        Format format;
    } cases[] = {
        {wxBITMAP_TYPE_PNG, Format::kPng}, {wxBITMAP_TYPE_JPEG, Format::kJpeg},
        {wxBITMAP_TYPE_BMP, Format::kBmp}, {wxBITMAP_TYPE_TIFF, Format::kTiff},
        {wxBITMAP_TYPE_PNM, Format::kPnm}, {wxBITMAP_TYPE_PCX, Format::kPcx},
        {wxBITMAP_TYPE_TGA, Format::kTga},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(picture_size::formatName(c.format));
        const Bytes file = written(c.type);
        ASSERT_FALSE(file.empty());
        const Probe p = probeOf(file);
        EXPECT_EQ(p.format, c.format);
        EXPECT_EQ(p.verdict, Verdict::kShowable);
        EXPECT_EQ(p.width, 123u);
        EXPECT_EQ(p.height, 45u);
        // A cut file is read as damaged (or, for a format without a magic, as no picture)
        // until its size is whole, never as another size and never beyond the cut.
        for (size_t n = 0; n < std::min<size_t>(file.size(), 200); ++n) {
            // The loop runs from no bytes at all up to 199, or to one byte short of a smaller
            // file. That covers cuts in the middle of a magic, of a length field and of the size
            // itself.
            const Probe cut = probeOf(file.substr(0, n));
            // Any refusal is accepted for a cut file, as the byte at which the size becomes
            // complete differs by format. Only a cut that claims to be showable has to carry the
            // full 123 x 45.
            if (cut.verdict == Verdict::kShowable) {
                EXPECT_EQ(cut.width, 123u) << n << " bytes";
                EXPECT_EQ(cut.height, 45u) << n << " bytes";
            }
        }
    }
}

// A GIF: the screen, a global colour table of two colours, then the frames and the trailer.
Bytes gif(unsigned screenW, unsigned screenH,
          const std::vector<std::pair<unsigned, unsigned>>& frames) {
    // The top bit of 0x80 announces the global colour table and its low bits of 0 give two
    // entries, so six 0xff bytes follow as two RGB triples. The two zero bytes before them are the
    // background index and the aspect ratio; they are added by count because a literal would stop
    // at a zero.
    Bytes b = "GIF89a" + le16(screenW) + le16(screenH) + "\x80" + Bytes(2, '\0') + Bytes(6, '\xff');
    b += Bytes("\x21\xf9\x04\x00\x00\x00\x00\x00", 8);  // a graphic control extension
    for (const auto& [w, h] : frames)
        b += "\x2c" + le16(0) + le16(0) + le16(w) + le16(h) + Bytes(1, '\0') +
             Bytes("\x02\x02\x4c\x01\x00", 5);
    // With an empty list the trailer follows the extension directly, which gives the case of a
    // well-formed GIF that has no frame.
    return b + "\x3b";
}

// A GIF frame's descriptor claiming width x height, with image data of one code.
Bytes frameHead(unsigned w, unsigned h) {
    // The image data stays five bytes long whatever size is claimed, so a frame of 9000 x 9000
    // takes 15 bytes in all. It has neither screen nor trailer and must be wrapped by gifFile.
    return "\x2c" + le16(0) + le16(0) + le16(w) + le16(h) + Bytes(1, '\0') +
           Bytes("\x02\x02\x4c\x01\x00", 5);
}

// A header of each format claiming width x height.
Bytes pngHead(uint32_t w, uint32_t h) {
    // The 16 bytes are the eight of the signature, a chunk length of 13 and the name IHDR. Width,
    // height and the five closing bytes make up those 13. No checksum follows, so a showable
    // verdict on this header also shows that the probe asks for none.
    return Bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + be32(w) + be32(h) +
           Bytes("\x08\x02\0\0\0", 5);
}
Bytes jpegHead(unsigned w, unsigned h) {
    // The segment's length field says 16, which counts itself but not the two marker bytes, hence
    // 18 in all. The probe has to step over it to reach the frame that holds the size.
    const Bytes app0 = Bytes("\xff\xe0\x00\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 18);
    return Bytes("\xff\xd8", 2) + app0 + "\xff" + hostile_pictures::jpegSegments(w, h);
}
Bytes bmpHead(int32_t w, int32_t h) {
    // The pixel offset of 54 is the 14-byte file header plus the 40-byte info header, whose last
    // 24 bytes are zero here. The casts keep the bits of a negative number, so a height of -9000
    // arrives as the signed field a top-down picture has.
    return "BM" + le32(0) + le32(0) + le32(54) + le32(40) + le32(static_cast<uint32_t>(w)) +
           le32(static_cast<uint32_t>(h)) + le16(1) + le16(24) + Bytes(24, '\0');
}
Bytes tiffHead(uint32_t w, uint32_t h) {
    return hostile_pictures::tiffHeader(w, h);
}
Bytes pcxHead(unsigned w, unsigned h) {
    // PCX stores the last column and row instead of the size, so 65535 is written as 65534 and the
    // reader must add one. A width or height of 0 would wrap round here. With the 116 zero bytes
    // the header has its full 128.
    return Bytes("\x0a\x05\x01\x08", 4) + le16(0) + le16(0) + le16(w - 1) + le16(h - 1) +
           Bytes(116, '\0');
}
Bytes tgaHead(unsigned w, unsigned h) {
    // This is the whole 18-byte header, with 24 bits a pixel. TGA has no magic at its start, so
    // the probe can know it only by whether these fields make sense.
    return Bytes("\0\0\x02", 3) + Bytes(9, '\0') + le16(w) + le16(h) + "\x18" + Bytes(1, '\0');
}

// The budget is inclusive: 8000 x 8000 is exactly 64,000,000 pixels and passes, one more row makes
// 64,008,000 and fails. GIF frames also have a limit together: 15 frames of 16,000,000 pixels
// pass, 20 fail. The 300000 empty frames add no pixels and are refused all the same, so their
// number counts too.
TEST(PictureSize, HeadersBeyondTheBudgetAndDamagedOnes) {
    const std::vector<std::pair<unsigned, unsigned>> one = {{10, 10}};
    const struct {
        const char* what;
        Bytes bytes;
        Format format;
        Verdict verdict;
        uint64_t width, height;
    } cases[] = {
        {"PNG at the budget", pngHead(8000, 8000), Format::kPng, Verdict::kShowable, 8000, 8000},
        {"PNG one row beyond", pngHead(8000, 8001), Format::kPng, Verdict::kTooLarge, 8000, 8001},
        {"PNG of 2^32-1 squared", pngHead(0xffffffff, 0xffffffff), Format::kPng, Verdict::kTooLarge,
         0xffffffff, 0xffffffff},
        {"PNG of width 0", pngHead(0, 10), Format::kPng, Verdict::kNoSize, 0, 0},
        {"PNG whose first chunk is no IHDR",
         Bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIDAT", 16) + be32(1) + be32(1), Format::kPng,
         Verdict::kNoSize, 0, 0},
        {"progressive JPEG", jpegHead(9000, 9000), Format::kJpeg, Verdict::kTooLarge, 9000, 9000},
        {"JPEG within", jpegHead(4000, 3000), Format::kJpeg, Verdict::kShowable, 4000, 3000},
        {"JPEG whose height comes later", jpegHead(100, 0), Format::kJpeg, Verdict::kNoSize, 0, 0},
        {"JPEG with no frame", Bytes("\xff\xd8\xff\xda\x00\x02", 6), Format::kJpeg,
         Verdict::kNoSize, 0, 0},
        {"GIF screen of 65535 x 65535", gif(65535, 65535, one), Format::kGif, Verdict::kTooLarge,
         65535, 65535},
        {"GIF frame beyond a small screen", gif(10, 10, {{10, 10}, {9000, 9000}}), Format::kGif,
         Verdict::kTooLarge, 10, 10},
        {"GIF of 20 frames of 4000 x 4000",
         gif(4000, 4000, std::vector(20, std::pair(4000u, 4000u))), Format::kGif,
         Verdict::kTooLarge, 4000, 4000},
        {"GIF of 15 frames of 4000 x 4000",
         gif(4000, 4000, std::vector(15, std::pair(4000u, 4000u))), Format::kGif,
         Verdict::kShowable, 4000, 4000},
        {"GIF of 300000 empty frames", gif(1, 1, std::vector(300000, std::pair(0u, 0u))),
         Format::kGif, Verdict::kTooLarge, 1, 1},
        {"GIF without a frame", gif(10, 10, {}), Format::kGif, Verdict::kNoSize, 10, 10},
        {"GIF within", gif(123, 45, {{123, 45}, {60, 20}}), Format::kGif, Verdict::kShowable, 123,
         45},
        {"GIF whose control extension's size byte of 217 hides a 20000 x 20000 frame",
         hostile_pictures::hiddenFrameGif(), Format::kGif, Verdict::kTooLarge, 64, 64},
        {"GIF whose stray bytes stand before a 9000 x 9000 frame",
         hostile_pictures::gifFile(10, 10, Bytes("\x01\x02", 2) + frameHead(9000, 9000)),
         Format::kGif, Verdict::kTooLarge, 10, 10},
        {"top-down BMP", bmpHead(9000, -9000), Format::kBmp, Verdict::kTooLarge, 9000, 9000},
        {"BMP of the lowest height", bmpHead(1, INT32_MIN), Format::kBmp, Verdict::kTooLarge, 1,
         2147483648u},
        {"BMP of a negative width", bmpHead(-5, 5), Format::kBmp, Verdict::kNoSize, 0, 0},
        {"TIFF", tiffHead(70000, 1000), Format::kTiff, Verdict::kTooLarge, 70000, 1000},
        {"TIFF without a height", tiffHead(100, 0), Format::kTiff, Verdict::kNoSize, 0, 0},
        {"TIFF whose width is written twice, SLONG 16000 first", hostile_pictures::twiceWidthTiff(),
         Format::kTiff, Verdict::kTooLarge, 16000, 16000},
        {"JPEG whose stray bytes hide a 20000 x 20000 frame before a 64 x 64 one",
         hostile_pictures::hiddenFrameJpeg(), Format::kJpeg, Verdict::kTooLarge, 20000, 20000},
        {"TIFF whose directory lies beyond", Bytes("MM\0*", 4) + be32(0x7fffffff), Format::kTiff,
         Verdict::kNoSize, 0, 0},
        {"PNM with comments", "P6\n# made by hand\n 9000 # width\n9000\n255\n", Format::kPnm,
         Verdict::kTooLarge, 9000, 9000},
        {"PNM of 30-digit figures", "P5 " + Bytes(30, '9') + " 1 255\n", Format::kPnm,
         Verdict::kTooLarge, 64000001, 1},
        {"PNM without a height", "P5 100", Format::kPnm, Verdict::kNoSize, 0, 0},
        {"PCX", pcxHead(65535, 65535), Format::kPcx, Verdict::kTooLarge, 65535, 65535},
        {"TGA", tgaHead(65535, 65535), Format::kTga, Verdict::kTooLarge, 65535, 65535},
        {"an icon", Bytes("\0\0\x01\0\x01\0\x10\x10", 8) + Bytes(40, '\0'), Format::kUnknown,
         Verdict::kUnknown, 0, 0},
        {"a web page", "<html>not a picture</html>", Format::kUnknown, Verdict::kUnknown, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Probe p = probeOf(c.bytes);
        EXPECT_EQ(p.format, c.format);
        EXPECT_EQ(p.verdict, c.verdict);
        // Where no size was found the width and height in the table are not compared, so the 10 x
        // 10 of the GIF without a frame is not checked. For a refused GIF frame the compared size
        // is that of the screen, not of the frame.
        if (c.verdict != Verdict::kNoSize) {
            EXPECT_EQ(p.width, c.width);
            EXPECT_EQ(p.height, c.height);
        }
    }
}

// The GIF the toolkit's reader is given holds the one frame the check counted first: the
// decoder finds that frame alone, of its size, with its transparency, whatever blocks came
// before it or follow it.
TEST(PictureSize, TheGifReaderGetsTheFirstFrameTheCheckCounted) {
    using hostile_pictures::gifFile;
    using hostile_pictures::gifFrame;
    // The lowest bit of the fourth byte switches transparency on and the seventh byte names colour
    // 1 as the transparent one. The decoder turns this into the image's mask.
    const Bytes transparent("\x21\xf9\x04\x01\x00\x00\x01\x00", 8);
    const struct {
        const char* what;
        Bytes bytes;
        wxSize frame;
        bool masked;
    } cases[] = {
        {"one frame", gifFile(64, 64, gifFrame(64, 64)), wxSize(64, 64), false},
        {"a second frame of 7000 x 7000", gifFile(64, 64, gifFrame(40, 30) + frameHead(7000, 7000)),
         wxSize(40, 30), false},
        {"a transparent colour", gifFile(64, 64, transparent + gifFrame(64, 64)), wxSize(64, 64),
         true},
        {"a control extension whose size byte says 217",
         gifFile(64, 64, Bytes("\x21\xf9\xd9\x01\x00\x00\x01\x00", 8) + gifFrame(48, 48)),
         wxSize(48, 48), true},
        {"a comment and stray bytes first",
         gifFile(64, 64,
                 Bytes("\x21\xfe\x03"
                       "abc\x00\x07\x07",
                       9) +
                     gifFrame(20, 10)),
         wxSize(20, 10), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The frame is taken only from files the probe lets through, the order tested here. The
        // second frame of 7000 x 7000 is 49,000,000 pixels and so within the budget; it has to be
        // dropped by gifFirstFrame, not refused.
        ASSERT_EQ(probeOf(c.bytes).verdict, Verdict::kShowable);
        const std::vector<uint8_t> exact(c.bytes.begin(), c.bytes.end());
        const std::string given = picture_size::gifFirstFrame(exact.data(), exact.size());
        ASSERT_FALSE(given.empty());
        wxMemoryInputStream stream(given.data(), given.size());
        wxGIFDecoder decoder;
        ASSERT_EQ(decoder.LoadGIF(stream), wxGIF_OK);
        // A count of one shows that later frames were left out of the bytes handed on, so the
        // decoder has no chance to allocate for them.
        ASSERT_EQ(decoder.GetFrameCount(), 1u);
        EXPECT_EQ(decoder.GetFrameSize(0), c.frame);
        wxImage image;
        ASSERT_TRUE(decoder.ConvertToImage(0, &image));
        EXPECT_EQ(image.GetSize(), c.frame);
        // The case with the size byte of 217 expects a mask, so its transparency must survive
        // although the length in front of it is wrong.
        EXPECT_EQ(image.HasMask(), c.masked);
    }
    // An empty string means there is no frame to decode, both for no bytes at all and for a GIF
    // whose trailer comes before any frame.
    EXPECT_EQ(picture_size::gifFirstFrame(nullptr, 0), "");
    const Bytes noFrame = gif(10, 10, {});
    EXPECT_EQ(picture_size::gifFirstFrame(reinterpret_cast<const uint8_t*>(noFrame.data()),
                                          noFrame.size()),
              "");
}

TEST(PictureSize, RefusalsSayWhyInWords) {
    // A showable picture gives an empty text, so a caller can tell a refusal by the text alone.
    EXPECT_EQ(picture_size::refusalText(probeOf(pngHead(10, 10))), "");
    EXPECT_EQ(picture_size::refusalText(probeOf(gif(65535, 65535, {{1, 1}}))),
              "This GIF picture claims 65535 x 65535 pixels, more than the 64 megapixels the "
              "viewer decodes. It is not shown.");
    // The screen of 10 x 10 is well within the budget and naming it would explain nothing, so the
    // text speaks of the frames instead of a size.
    EXPECT_EQ(picture_size::refusalText(probeOf(gif(10, 10, {{9000, 9000}}))),
              "This GIF picture's frames claim more pixels than the viewer decodes (64 "
              "megapixels a frame). It is not shown.");
    EXPECT_EQ(picture_size::refusalText(probeOf(pngHead(0, 1))),
              "This PNG picture is damaged: its header gives no size. It is not shown.");
    EXPECT_EQ(picture_size::refusalText(probeOf("<html>")),
              "This file is no picture the viewer shows (PNG, JPEG, GIF, BMP, TIFF, PNM, PCX or "
              "TGA).");
}

}  // namespace
