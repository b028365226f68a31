#include "client/picture/picturedecode.h"

#include <wx/log.h>
#include <wx/mstream.h>

#include <cstdio>

#include "client/picture/jpegreader.h"

namespace picture_decode {

namespace {

constexpr char kNotDecoded[] = "This %s picture could not be decoded. It is not shown.";

// The toolkit's reader of each format the header reader knows.
wxBitmapType toolkitType(picture_size::Format f) {
    using picture_size::Format;
    switch (f) {
    case Format::kPng: return wxBITMAP_TYPE_PNG;
    case Format::kJpeg: return wxBITMAP_TYPE_JPEG;
    case Format::kGif: return wxBITMAP_TYPE_GIF;
    case Format::kBmp: return wxBITMAP_TYPE_BMP;
    case Format::kTiff: return wxBITMAP_TYPE_TIFF;
    case Format::kPnm: return wxBITMAP_TYPE_PNM;
    case Format::kPcx: return wxBITMAP_TYPE_PCX;
    case Format::kTga: return wxBITMAP_TYPE_TGA;
    case Format::kUnknown: break;
    }
    return wxBITMAP_TYPE_INVALID;
}

}  // namespace

Decoded decode(const uint8_t* bytes, size_t size, picture_size::Format format,
               const std::atomic<bool>& stop) {
    Decoded out;
    if (format == picture_size::Format::kJpeg) {
        jpeg_reader::Pixels pixels = jpeg_reader::decode(bytes, size, stop);
        if (pixels.result == jpeg_reader::Result::kDecoded)
            out.image = wxImage(static_cast<int>(pixels.width), static_cast<int>(pixels.height),
                                pixels.rgb.release(), false);
        else if (pixels.result == jpeg_reader::Result::kTooManyScans)
            out.failure = picture_size::tooManyScansText();
    } else {
        wxLogNull quiet;  // the viewer says it in its panel
        std::string gif;
        if (format == picture_size::Format::kGif) {
            // Security: the reader gets the one frame the size check counted, so that no
            // block the check read otherwise can bring a larger frame to the decoder.
            gif = picture_size::gifFirstFrame(bytes, size);
            bytes = reinterpret_cast<const uint8_t*>(gif.data());
            size = gif.size();
        }
        // Never cut short (see the header): the reader reads the whole picture.
        wxMemoryInputStream stream(bytes, size);
        out.image.LoadFile(stream, toolkitType(format));
    }
    if (!out.image.IsOk() && out.failure.empty()) {
        char words[160];
        std::snprintf(words, sizeof words, kNotDecoded, picture_size::formatName(format));
        out.failure = words;
    }
    return out;
}

}  // namespace picture_decode
