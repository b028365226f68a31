// Pictures a hostile service sends the viewer, as bytes: a PNG whose few compressed bytes
// decode to more pixels than the viewer's budget, the 35-byte GIF whose screen claims
// 65535 x 65535 and a GIF whose frames together claim too much; and a recorder of the
// toolkit's assertions, so that a test sees one instead of its dialog.
#pragma once

#include <wx/debug.h>
#include <wx/mstream.h>
#include <wx/zstream.h>

#include <cstdint>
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
