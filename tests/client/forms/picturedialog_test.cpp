// The picture viewer: a picture that fits is shown unscaled, one as large as the panel goes
// full screen, one larger than the full-screen panel is stretched to it; a buffer that holds
// no picture keeps the title; the caller's buffer is emptied every time; the button texts
// and states; Ctrl+Alt+X and Ctrl+Alt+Q close it. A picture whose header claims more than
// the budget, is damaged or of no format the viewer shows is never decoded and the panel says
// why; a large one is decoded while the window answers, and a viewer closed during a decode
// drops its picture.
#include <wx/display.h>
#include <wx/mstream.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <unistd.h>

#include <chrono>
#include <fstream>

#include "client/engine/localhelp.h"
#include "client/forms/picturedialog.h"
#include "tests/client/forms/dialog_support.h"
#include "tests/client/picture/hostile_pictures.h"
#include "tests/support/test_data.h"

namespace {

using namespace formstest;

class Viewer : public WQorncMyDialogPicture {
public:
    using WQorncMyDialogPicture::m_bitmapView;
    using WQorncMyDialogPicture::m_buttonExit;
    using WQorncMyDialogPicture::m_buttonNext;
    using WQorncMyDialogPicture::m_buttonPrev;
    using WQorncMyDialogPicture::m_panelView;
};

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// A PNG file of the size in the buffer.
void png(ZR_BinMemory& out, wxSize size) {
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxInitAllImageHandlers();
    wxImage image(size);
    image.SetRGB(wxRect(size), 40, 120, 200);
    wxMemoryOutputStream stream;
    ASSERT_TRUE(image.SaveFile(stream, wxBITMAP_TYPE_PNG));
    std::vector<uint8_t> bytes(stream.GetSize());
    stream.CopyTo(bytes.data(), bytes.size());
    ASSERT_TRUE(out.Append(bytes.data(), bytes.size()));
}

void expectEmptied(const ZR_BinMemory& m) {
    EXPECT_EQ(m.block, nullptr);
    EXPECT_EQ(m.capacity, 0u);
    EXPECT_EQ(m.used, 0u);
}

class PictureTest : public DialogTest {
protected:
    void TearDown() override {
        if (viewer_) viewer_->Destroy();
        // The decode of a viewer closed meanwhile may still run: it must end before the
        // process does, as the program's exit waits for it.
        EXPECT_TRUE(WQorncMyDialogPicture::waitForDecodes(10000));
        DialogTest::TearDown();
    }
    // A viewer for the buffer, shown without a modal loop as the main window shows it.
    void open(const std::string& caption) {
        viewer_ = new Viewer();
        viewer_->m_caption = caption;
        viewer_->m_source = &buffer_;
    }
    void show() {
        viewer_->Show();
        gui::runEventsUntil([&] { return !viewer_->decoding(); }, 10000);
        gui::runEvents(300);
    }
    wxSize bitmapSize() const { return viewer_->m_bitmapView->GetBitmap().GetSize(); }
    ZR_BinMemory buffer_;
    Viewer* viewer_ = nullptr;
};

TEST_F(PictureTest, SmallPictureUnscaledAndTheButtons) {
    norvoc::UiTextTable texts;
    texts.fill("--");
    texts[norvoc::dialogtext::kButtonPrev] = "Prev";
    texts[norvoc::dialogtext::kButtonNext] = "Next";
    texts[norvoc::dialogtext::kButtonExit] = "Exit";
    png(buffer_, wxSize(120, 90));
    open("small.png");
    viewer_->m_texts = &texts;
    EXPECT_EQ(viewer_->GetParent(), nullptr);
    show();
    EXPECT_FALSE(viewer_->IsFullScreen());
    EXPECT_EQ(bitmapSize(), wxSize(120, 90));
    EXPECT_FALSE(viewer_->m_image.IsOk());
    expectEmptied(buffer_);
    EXPECT_EQ(utf8(viewer_->GetTitle()), "small.png");
    // Left to right: "Prev" and "Next" disabled, "Exit" the only button that works.
    EXPECT_EQ(labelOf(viewer_->m_buttonExit), "Prev");
    EXPECT_EQ(labelOf(viewer_->m_buttonPrev), "Next");
    EXPECT_EQ(labelOf(viewer_->m_buttonNext), "Exit");
    EXPECT_FALSE(viewer_->m_buttonExit->IsEnabled());
    EXPECT_FALSE(viewer_->m_buttonPrev->IsEnabled());
    EXPECT_TRUE(viewer_->m_buttonNext->IsEnabled());
    shoot(viewer_, "picture-small");
    click(viewer_->m_buttonNext);
    EXPECT_FALSE(viewer_->IsShown());
    EXPECT_FALSE(viewer_->m_bitmapView->GetBitmap().IsOk());
}

TEST_F(PictureTest, PictureOfThePanelsSizeGoesFullScreen) {
    open("exact.png");
    const wxSize panel = viewer_->m_panelView->GetClientSize();
    png(buffer_, panel);
    show();
    EXPECT_TRUE(viewer_->IsFullScreen());
    // The full-screen panel holds it unscaled.
    EXPECT_EQ(bitmapSize(), panel);
    EXPECT_GT(viewer_->m_panelView->GetClientSize().x, panel.x);
    expectEmptied(buffer_);
    shoot(viewer_, "picture-fullscreen");
}

TEST_F(PictureTest, PictureLargerThanTheScreenIsStretchedToThePanel) {
    const wxRect screen = wxDisplay(0u).GetGeometry();
    png(buffer_, wxSize(screen.width + 300, screen.height / 2));
    open("wide.png");
    show();
    EXPECT_TRUE(viewer_->IsFullScreen());
    // Each direction on its own: squeezed across, stretched down.
    EXPECT_EQ(bitmapSize(), viewer_->m_panelView->GetClientSize());
    expectEmptied(buffer_);
}

TEST_F(PictureTest, NoPictureKeepsTheTitleAndStillEmptiesTheBuffer) {
    const char junk[] = "<html>not a picture</html>";
    ASSERT_TRUE(buffer_.Append(junk, sizeof junk));
    open("");
    show();
    EXPECT_EQ(utf8(viewer_->GetTitle()), "Picture");
    EXPECT_FALSE(viewer_->m_bitmapView->GetBitmap().IsOk());
    EXPECT_FALSE(viewer_->IsFullScreen());
    expectEmptied(buffer_);
    // Without a text table the form's texts stay: only "Next" works, and it closes.
    EXPECT_EQ(labelOf(viewer_->m_buttonExit), "Exit");
    EXPECT_EQ(labelOf(viewer_->m_buttonNext), "Next");
    EXPECT_FALSE(viewer_->m_buttonExit->IsEnabled());
    EXPECT_TRUE(viewer_->m_buttonNext->IsEnabled());
    EXPECT_EQ(viewer_->GetReturnCode(), 0);
    ASSERT_NE(viewer_->m_message, nullptr);
    EXPECT_EQ(labelOf(viewer_->m_message),
              "This file is no picture the viewer shows (PNG, JPEG, GIF, BMP, TIFF, PNM, PCX or "
              "TGA).");
}

// Pictures whose headers claim more than the budget: none is decoded, none makes the toolkit
// assert, the panel says why at once and the buffer is emptied.
TEST_F(PictureTest, PicturesBeyondTheBudgetAreRefusedInWords) {
    const struct {
        const char* what;
        std::string bytes;
        const char* words;
    } cases[] = {
        {"a PNG of 10000 x 10000 in a few hundred kilobytes",
         hostile_pictures::bombPng(10000, 10000),
         "This PNG picture claims 10000 x 10000 pixels, more than the 64 megapixels the viewer "
         "decodes. It is not shown."},
        {"the 35-byte GIF of a 65535 x 65535 screen", hostile_pictures::screenGif(),
         "This GIF picture claims 65535 x 65535 pixels, more than the 64 megapixels the viewer "
         "decodes. It is not shown."},
        {"a GIF of 17 frames of 4000 x 4000", hostile_pictures::framesGif(17),
         "This GIF picture's frames claim more pixels than the viewer decodes (64 megapixels a "
         "frame). It is not shown."},
        {"a PNG cut in its header", hostile_pictures::bombPng(10, 10).substr(0, 20),
         "This PNG picture is damaged: its header gives no size. It is not shown."},
        {"a JPEG whose stray bytes hide a 20000 x 20000 frame behind a 64 x 64 one",
         hostile_pictures::hiddenFrameJpeg(),
         "This JPEG picture claims 20000 x 20000 pixels, more than the 64 megapixels the viewer "
         "decodes. It is not shown."},
        {"a TIFF whose width is written twice, SLONG 16000 then SHORT 10",
         hostile_pictures::twiceWidthTiff(),
         "This TIFF picture claims 16000 x 16000 pixels, more than the 64 megapixels the viewer "
         "decodes. It is not shown."},
    };
    hostile_pictures::AssertionRecorder asserts;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(buffer_.Append(c.bytes.data(), c.bytes.size()));
        open(c.what);
        const auto t0 = Clock::now();
        viewer_->Show();
        EXPECT_FALSE(viewer_->decoding());
        EXPECT_LT(msSince(t0), 1000);
        gui::runEvents(200);
        expectEmptied(buffer_);
        EXPECT_FALSE(viewer_->m_bitmapView->GetBitmap().IsOk());
        EXPECT_FALSE(viewer_->IsFullScreen());
        ASSERT_NE(viewer_->m_message, nullptr);
        EXPECT_TRUE(viewer_->m_message->IsShown());
        EXPECT_EQ(labelOf(viewer_->m_message), c.words);
        EXPECT_EQ(utf8(viewer_->GetTitle()), c.what);
        EXPECT_TRUE(viewer_->m_buttonNext->IsEnabled());
        if (&c == &cases[1]) shoot(viewer_, "picture-refused");
        if (&c == &cases[4]) shoot(viewer_, "picture-refused-jpeg");
        if (&c == &cases[5]) shoot(viewer_, "picture-refused-tiff");
        viewer_->Destroy();
        viewer_ = nullptr;
        gui::runEvents(50);
    }
    EXPECT_EQ(asserts.seen(), std::vector<std::string>{});
}

// A picture near the budget is decoded on its own thread: the window shows at once and keeps
// answering, the picture follows; a viewer closed while it decodes closes at once.
TEST_F(PictureTest, ALargePictureIsDecodedWhileTheWindowAnswers) {
    const std::string large = hostile_pictures::bombPng(7900, 7900);
    ASSERT_TRUE(buffer_.Append(large.data(), large.size()));
    open("large.png");
    auto t0 = Clock::now();
    viewer_->Show();
    EXPECT_LT(msSince(t0), 500);
    // The event loop runs while the picture is decoded.
    int ticks = 0;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ++ticks; });
    timer.Start(20);
    EXPECT_TRUE(
        gui::runEventsUntil([&] { return viewer_->m_bitmapView->GetBitmap().IsOk(); }, 30000));
    timer.Stop();
    EXPECT_GE(ticks, 3);
    EXPECT_TRUE(viewer_->IsFullScreen());
    // The picture is fitted when its decode ends, which on a busy machine can fall in the
    // middle of the full-screen change: the panel may still grow by its border's pixel.
    const wxSize panel = viewer_->m_panelView->GetClientSize();
    EXPECT_NEAR(bitmapSize().x, panel.x, 2);
    EXPECT_NEAR(bitmapSize().y, panel.y, 2);
    EXPECT_EQ(viewer_->m_message, nullptr);
    viewer_->Destroy();
    viewer_ = nullptr;
    gui::runEvents(50);

    ASSERT_TRUE(buffer_.Append(large.data(), large.size()));
    open("closed.png");
    viewer_->Show();
    ASSERT_TRUE(viewer_->decoding());
    t0 = Clock::now();
    click(viewer_->m_buttonNext);
    EXPECT_FALSE(viewer_->decoding());
    EXPECT_LT(msSince(t0), 700);
    gui::runEvents(200);
    EXPECT_FALSE(viewer_->IsShown());
    EXPECT_FALSE(viewer_->m_bitmapView->GetBitmap().IsOk());
}

// Honest JPEG and TIFF pictures, of libjpeg's progressive kind and the toolkit's own writer,
// show at their size; a progressive JPEG that repeats its first scan 2000 times is stopped
// past the scan budget and the panel says why.
TEST_F(PictureTest, HonestJpegAndTiffShowAndAJpegOfTooManyScansStops) {
    // The honest TIFF is written before any viewer has registered the decoders.
    if (wxImage::FindHandler(wxBITMAP_TYPE_TIFF) == nullptr) wxInitAllImageHandlers();
    wxImage tiffImage(200, 150);
    tiffImage.SetRGB(wxRect(0, 0, 200, 150), 200, 60, 20);
    wxMemoryOutputStream tiffOut;
    ASSERT_TRUE(tiffImage.SaveFile(tiffOut, wxBITMAP_TYPE_TIFF));
    std::string tiff(tiffOut.GetSize(), '\0');
    tiffOut.CopyTo(tiff.data(), tiff.size());
    const struct {
        const char* what;
        std::string bytes;
        wxSize shown;  // empty: refused with words
    } cases[] = {
        {"progressive JPEG", hostile_pictures::repeatedScanJpeg(320, 240, 0), wxSize(320, 240)},
        {"TIFF", tiff, wxSize(200, 150)},
        {"progressive JPEG of 2001 equal scans", hostile_pictures::repeatedScanJpeg(320, 240, 2000),
         wxSize()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(buffer_.Append(c.bytes.data(), c.bytes.size()));
        open(c.what);
        show();
        expectEmptied(buffer_);
        if (c.shown != wxSize()) {
            EXPECT_EQ(bitmapSize(), c.shown);
            EXPECT_EQ(viewer_->m_message, nullptr);
            if (&c == &cases[0]) shoot(viewer_, "picture-progressive-jpeg");
        } else {
            EXPECT_FALSE(viewer_->m_bitmapView->GetBitmap().IsOk());
            ASSERT_NE(viewer_->m_message, nullptr);
            EXPECT_EQ(labelOf(viewer_->m_message),
                      "This JPEG picture has more than 500 scans, more than the viewer decodes. "
                      "It is not shown.");
            shoot(viewer_, "picture-too-many-scans");
        }
        viewer_->Destroy();
        viewer_ = nullptr;
        gui::runEvents(50);
    }
}

// Ctrl+Alt+X as a user presses it in the shown viewer: the keys go where the pointer is on a
// display without a window manager, and the focus is the one a window manager gives.
void pressCloseKey(Viewer* viewer, char key) {
    ASSERT_TRUE(gui::focusWindow(viewer));
    wxUIActionSimulator sim;
    sim.MouseMove(viewer->GetScreenRect().GetPosition() + wxPoint(200, 200));
    viewer->m_buttonNext->SetFocus();
    gui::runEvents(100);
    sim.Char(key, wxMOD_CONTROL | wxMOD_ALT);
}

// Honest GIFs under a picture name (a single 8000 x 8000 frame, an animation of 15 frames of
// 4000 x 4000), the viewer closed with Ctrl+Alt+X while the toolkit decodes them: the viewer
// closes at once, the decode runs to its end on its own thread and its picture is dropped,
// and the process lives on (the sanitizer build reports any read or write out of bounds).
TEST_F(PictureTest, ClosingDuringAGifDecodeDropsItsPicture) {
    for (const auto& c : hostile_pictures::longGifDecodes()) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(buffer_.Append(c.bytes.data(), c.bytes.size()));
        open("large-gif.png");
        viewer_->Show();
        ASSERT_TRUE(viewer_->decoding());
        gui::runEvents(c.afterMs);
        pressCloseKey(viewer_, 'x');
        EXPECT_TRUE(gui::runEventsUntil([&] { return !viewer_->IsShown(); }, 3000));
        EXPECT_FALSE(viewer_->decoding());
        EXPECT_EQ(viewer_->GetReturnCode(), WQorncMyDialogPicture::kCodeExit);
        EXPECT_TRUE(WQorncMyDialogPicture::waitForDecodes(60000));
        gui::runEvents(100);
        EXPECT_FALSE(viewer_->m_bitmapView->GetBitmap().IsOk());
        EXPECT_EQ(viewer_->m_message, nullptr);
        viewer_->Destroy();
        viewer_ = nullptr;
        gui::runEvents(50);
    }
}

// A 64 x 64 GIF whose graphic control extension claims 217 bytes hides a 20000 x 20000 frame
// from a reader that walks the extension as sub-blocks: the viewer reads it as the decoder
// does, refuses it in words and takes no memory worth the name.
TEST_F(PictureTest, AGifFrameHiddenBehindItsControlExtensionIsRefused) {
    const std::string hidden = hostile_pictures::hiddenFrameGif();
    ASSERT_TRUE(buffer_.Append(hidden.data(), hidden.size()));
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak resident size
    const long before = norvo_test::processStatusKb(getpid(), "VmHWM");
    open("hidden.gif");
    show();
    EXPECT_LT(norvo_test::processStatusKb(getpid(), "VmHWM") - before, 100 * 1024)
        << "KiB more at the peak";
    EXPECT_FALSE(viewer_->m_bitmapView->GetBitmap().IsOk());
    ASSERT_NE(viewer_->m_message, nullptr);
    EXPECT_EQ(labelOf(viewer_->m_message),
              "This GIF picture's frames claim more pixels than the viewer decodes (64 megapixels "
              "a frame). It is not shown.");
}

TEST_F(PictureTest, CtrlAltXAndQClose) {
    for (char key : {'x', 'q'}) {
        SCOPED_TRACE(key);
        png(buffer_, wxSize(64, 64));
        open(std::string("keys-") + key);
        show();
        ASSERT_TRUE(viewer_->IsShown());
        pressCloseKey(viewer_, key);
        EXPECT_TRUE(gui::runEventsUntil([&] { return !viewer_->IsShown(); }, 3000));
        EXPECT_EQ(viewer_->GetReturnCode(), WQorncMyDialogPicture::kCodeExit);
        viewer_->Destroy();
        viewer_ = nullptr;
        gui::runEvents(50);
    }
}

}  // namespace
