// The picture viewer's decode of one picture from memory, apart from its window, so that it
// runs on a thread of its own and under tests without a display. The caller has read the
// picture's header first (picturesize.h) and decodes only one the header says is showable.
//
// A JPEG is decoded through libjpeg directly (jpegreader.h), so that a progressive one of more
// scans than the budget stops, and so does one whose stop flag is set. Every other format goes
// to the toolkit's reader, which always runs to its end: a reader cut short mid-read can
// write out of bounds (the GIF reader takes the end-of-file value as a block length), so a
// decode that nobody waits for any more ends by itself and its picture is dropped. A GIF's
// reader is given only the frame the header check counted (picture_size::gifFirstFrame).
#pragma once

#include <wx/image.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/picture/picturesize.h"

namespace picture_decode {

struct Decoded {
    wxImage image;        // not IsOk() when the picture could not be decoded
    std::string failure;  // then the words the viewer shows instead
};

// Decodes size bytes of a picture of format. The toolkit's image handlers must be registered.
Decoded decode(const uint8_t* bytes, size_t size, picture_size::Format format,
               const std::atomic<bool>& stop);

}  // namespace picture_decode
