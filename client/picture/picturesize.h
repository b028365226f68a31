// The picture viewer's look at a picture before it is decoded: which format the bytes hold
// (by their content, as the toolkit's readers would find it) and how many pixels decoding it
// makes, read from the format's header alone (a JPEG's and a TIFF's by libjpeg and libtiff,
// the very readers that decode them, so that no header can say one size to the check and
// another to the decoder). A few bytes of a compressed picture can claim
// billions of pixels; the viewer decodes nothing whose header claims more than its budget,
// so that no file from the network can make it take gigabytes or hold the window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace picture_size {

// The largest picture the viewer decodes: 64 megapixels (8000 x 8000). A GIF is decoded
// with every frame it holds: its screen and each frame may have at most this many pixels,
// and its frames together at most kGifFramesMaxPixels (a frame's pixel takes one byte where
// a shown pixel takes four), each frame counted with kGifFrameCost pixels more for its
// colour table and record.
inline constexpr uint64_t kMaxPixels = 64000000;
inline constexpr uint64_t kGifFramesMaxPixels = 4 * kMaxPixels;
inline constexpr uint64_t kGifFrameCost = 1024;

// The formats the viewer shows; every other content is refused.
enum class Format { kUnknown, kPng, kJpeg, kGif, kBmp, kTiff, kPnm, kPcx, kTga };

enum class Verdict {
    kShowable,  // within the budget
    kUnknown,   // no format the viewer shows
    kNoSize,    // the format is known, its header is cut or damaged
    kTooLarge,  // the header claims more pixels than the budget
};

struct Probe {
    Format format = Format::kUnknown;
    Verdict verdict = Verdict::kUnknown;
    uint64_t width = 0, height = 0;  // the picture's (a GIF's logical screen)
};

// Reads the format and the size from the bytes; nothing is decoded.
Probe probe(const uint8_t* data, size_t size);

// The format's name ("PNG", "JPEG", ...), empty for kUnknown.
const char* formatName(Format f);

// The GIF the toolkit's reader is given in place of a showable one: its screen and colour
// table, the graphic control extension and the first frame as the check read them, and the
// trailer, marked as a GIF87a, whose frame the reader decodes alone. So the reader decodes
// exactly the frame the check counted, whatever the bytes after it would make it read. Empty
// when the data holds no frame.
std::string gifFirstFrame(const uint8_t* data, size_t size);

// What the viewer tells the user instead of a picture it does not decode; empty for a
// showable one.
std::string refusalText(const Probe& p);
// What the viewer says of a progressive JPEG of more scans than it decodes.
std::string tooManyScansText();

}  // namespace picture_size
