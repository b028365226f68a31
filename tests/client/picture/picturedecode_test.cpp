// The viewer's decode apart from its window, as the sanitizer builds without a display run
// it: a stop set while the toolkit's reader decodes lets it run to its end (a reader cut short
// mid-read writes out of bounds), while a JPEG, decoded by our own reader, stops at the flag;
// a GIF's reader decodes only the first frame.
#include <gtest/gtest.h>

#include <wx/init.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "client/picture/picturedecode.h"
#include "tests/client/picture/hostile_pictures.h"

namespace {

using picture_decode::Decoded;
using picture_size::Format;

class PictureDecode : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static wxInitializer toolkit;
        if (wxImage::FindHandler(wxBITMAP_TYPE_GIF) == nullptr) wxInitAllImageHandlers();
    }
    // The decode of bytes on a thread of its own, its stop flag set after afterMs.
    static Decoded stoppedAfter(const std::string& bytes, Format format, int afterMs) {
        std::atomic<bool> stop{false};
        Decoded out;
        std::thread decode([&] {
            out = picture_decode::decode(reinterpret_cast<const uint8_t*>(bytes.data()),
                                         bytes.size(), format, stop);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
        stop = true;
        decode.join();
        return out;
    }
};

TEST_F(PictureDecode, AStopLetsTheToolkitsReaderEndAndStopsAJpeg) {
    for (const auto& c : hostile_pictures::longGifDecodes()) {
        SCOPED_TRACE(c.what);
        const Decoded d = stoppedAfter(c.bytes, Format::kGif, c.afterMs);
        ASSERT_TRUE(d.image.IsOk()) << d.failure;
        EXPECT_EQ(d.image.GetSize(), wxSize(c.width, c.height));
        EXPECT_EQ(d.failure, "");
    }
    const Decoded jpeg =
        stoppedAfter(hostile_pictures::repeatedScanJpeg(2000, 2000, 400), Format::kJpeg, 0);
    EXPECT_FALSE(jpeg.image.IsOk());
    EXPECT_EQ(jpeg.failure, "This JPEG picture could not be decoded. It is not shown.");
}

}  // namespace
