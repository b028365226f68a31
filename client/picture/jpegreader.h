// The picture viewer's JPEG reading through libjpeg, the library the toolkit's own reader
// uses: the header as the decoder reads it, and a decode that stops past a scan budget or on
// request. The viewer's size check and its decode thus read one and the same frame header.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace jpeg_reader {

// A progressive picture is decoded scan by scan over all of its pixels; real encoders write
// about ten scans, and libjpeg's own tools refuse more than 500 in files they do not trust.
inline constexpr int kMaxScans = 500;

// The frame's size as libjpeg reads it; both 0 when the header is damaged or cut.
struct Header {
    uint32_t width = 0, height = 0;
};
Header readHeader(const uint8_t* data, size_t size);

enum class Result {
    kDecoded,
    kDamaged,       // libjpeg refused the data
    kTooManyScans,  // more than kMaxScans scans
    kStopped,       // the stop flag was set
};

struct FreeBytes {
    void operator()(unsigned char* p) const { std::free(p); }
};

// The decoded picture: width x height RGB pixels, three bytes each, row by row, in memory
// from malloc (which the toolkit's image takes over).
struct Pixels {
    Result result = Result::kDamaged;
    uint32_t width = 0, height = 0;
    std::unique_ptr<unsigned char, FreeBytes> rgb;
};

// Decodes the picture; stop is read between rows and scans.
Pixels decode(const uint8_t* data, size_t size, const std::atomic<bool>& stop);

}  // namespace jpeg_reader
