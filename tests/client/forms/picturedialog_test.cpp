// The picture viewer: a picture that fits is shown unscaled, one as large as the panel goes
// full screen, one larger than the full-screen panel is stretched to it; a buffer that holds
// no picture keeps the title; the caller's buffer is emptied every time; the button texts
// and states; Ctrl+Alt+X and Ctrl+Alt+Q close it.
#include <wx/display.h>
#include <wx/mstream.h>
#include <wx/uiaction.h>

#include "client/engine/localhelp.h"
#include "client/forms/picturedialog.h"
#include "tests/client/forms/dialog_support.h"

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
}

TEST_F(PictureTest, CtrlAltXAndQClose) {
    for (char key : {'x', 'q'}) {
        SCOPED_TRACE(key);
        png(buffer_, wxSize(64, 64));
        open(std::string("keys-") + key);
        show();
        ASSERT_TRUE(viewer_->IsShown());
        ASSERT_TRUE(gui::focusWindow(viewer_));
        // The keys go where the pointer is on a display without a window manager.
        wxUIActionSimulator sim;
        sim.MouseMove(viewer_->GetScreenRect().GetPosition() + wxPoint(200, 200));
        // The focus a window manager gives the dialog's one enabled control.
        viewer_->m_buttonNext->SetFocus();
        gui::runEvents(100);
        sim.Char(key, wxMOD_CONTROL | wxMOD_ALT);
        EXPECT_TRUE(gui::runEventsUntil([&] { return !viewer_->IsShown(); }, 3000));
        EXPECT_EQ(viewer_->GetReturnCode(), WQorncMyDialogPicture::kCodeExit);
        viewer_->Destroy();
        viewer_ = nullptr;
        gui::runEvents(50);
    }
}

}  // namespace
