#include "client/forms/picturedialog.h"

#include <wx/accel.h>
#include <wx/display.h>
#include <wx/sizer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "client/engine/localhelp.h"
#include "client/forms/formkit.h"
#include "client/picture/picturedecode.h"
#include "client/picture/picturesize.h"

namespace {

// The decode threads still running, of every viewer.
struct RunningDecodes {
    std::mutex lock;
    std::condition_variable ended;
    int count = 0;
};

RunningDecodes& runningDecodes() {
    static RunningDecodes* running = new RunningDecodes;  // never freed: threads may outlive exit
    return *running;
}

}  // namespace

MyDialogPicture::MyDialogPicture(wxWindow* parent, wxWindowID id, const wxString& title,
                                 const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    using namespace formkit;
    SetSizeHints(wxSize(800, 600), wxDefaultSize);
    wxBoxSizer* outer = box(wxVERTICAL);

    wxBoxSizer* buttons = box(wxHORIZONTAL);
    m_buttonExit = button(this, 1001, "Exit");
    buttons->Add(m_buttonExit, 0, wxALL, 5);
    m_buttonPrev = button(this, 1002, "Prev");
    buttons->Add(m_buttonPrev, 0, wxALL, 5);
    m_buttonNext = button(this, 1003, "Next");
    buttons->Add(m_buttonNext, 0, wxALL, 5);
    outer->Add(buttons, 0, wxEXPAND, 5);

    wxBoxSizer* view = box(wxVERTICAL);
    m_panelView = new wxScrolledWindow(this, 1004, wxDefaultPosition, wxDefaultSize,
                                       wxHSCROLL | wxVSCROLL, "panel");
    m_panelView->SetScrollRate(5, 5);
    m_panelView->SetMinSize(wxSize(720, 530));
    wxBoxSizer* panelSizer = box(wxVERTICAL);
    m_bitmapView = new wxStaticBitmap(m_panelView, wxID_ANY, wxNullBitmap);
    panelSizer->Add(m_bitmapView, 1, wxEXPAND, 5);
    m_panelView->SetSizer(panelSizer);
    m_panelView->Layout();
    panelSizer->Fit(m_panelView);
    view->Add(m_panelView, 1, wxEXPAND | wxALL, 5);
    outer->Add(view, 1, wxEXPAND, 5);

    SetSizer(outer);
    Layout();
    outer->Fit(this);
    Centre(wxBOTH);
    formkit::keepWholeInFrame(this);
    wireEvents(true);
}

MyDialogPicture::~MyDialogPicture() {
    wireEvents(false);
}

void MyDialogPicture::wireEvents(bool on) {
    formkit::Wiring w(this, on);
    w.own(wxEVT_INIT_DIALOG, wxInitDialogEventHandler(MyDialogPicture::OnInitDialog));
    w.child(m_buttonExit, wxEVT_BUTTON, wxCommandEventHandler(MyDialogPicture::OnExitClick));
    w.child(m_buttonPrev, wxEVT_BUTTON, wxCommandEventHandler(MyDialogPicture::OnPrevClick));
    w.child(m_buttonNext, wxEVT_BUTTON, wxCommandEventHandler(MyDialogPicture::OnNextClick));
}

WQorncMyDialogPicture::WQorncMyDialogPicture() : MyDialogPicture(nullptr, 1000, "Picture") {
    // The decoders must be registered before the first picture is read.
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxInitAllImageHandlers();
    Bind(wxEVT_MENU, &WQorncMyDialogPicture::Picture_OnExit, this, kIdCloseKey);
    wxAcceleratorEntry keys[2] = {{wxACCEL_CTRL | wxACCEL_ALT, 'x', kIdCloseKey},
                                  {wxACCEL_CTRL | wxACCEL_ALT, 'q', kIdCloseKey}};
    SetAcceleratorTable(wxAcceleratorTable(2, keys));
}

WQorncMyDialogPicture::~WQorncMyDialogPicture() {
    stopDecoding();
}

void WQorncMyDialogPicture::Picture_OnInit(wxInitDialogEvent&) {
    using namespace norvoc::dialogtext;
    if (m_source) {
        // The picture came from the network: it is decoded in memory by the toolkit's
        // readers only and never written anywhere. The buffer is emptied first, whatever
        // the outcome; going full screen shows the dialog again, and that showing finds
        // nothing left to decode.
        std::unique_ptr<uint8_t[]> block = std::move(m_source->block);
        const uint64_t used = m_source->used;
        m_source->capacity = 0;
        m_source->used = 0;
        if (block && used > 0) {
            // Security: only the header is trusted to say what decoding will cost; a
            // picture beyond the budget, or of a format whose header is not read here,
            // never reaches a decoder.
            const picture_size::Probe probe =
                picture_size::probe(block.get(), static_cast<size_t>(used));
            if (probe.verdict == picture_size::Verdict::kShowable)
                Picture_Decode(std::move(block), used, probe.format);
            else
                Picture_ShowMessage(picture_size::refusalText(probe));
        }
    }
    m_buttonPrev->Disable();
    m_buttonExit->Disable();
    if (!m_caption.empty()) SetTitle(wxString::FromUTF8(m_caption));
    if (m_texts) {
        m_buttonExit->SetLabel(norvoc::uiText(*m_texts, kButtonPrev));
        m_buttonPrev->SetLabel(norvoc::uiText(*m_texts, kButtonNext));
        m_buttonNext->SetLabel(norvoc::uiText(*m_texts, kButtonExit));
        formkit::fitToContent(this);
    }
}

void WQorncMyDialogPicture::Picture_FitImage() {
    const wxSize picture = m_image.GetSize();
    auto fits = [&] {
        const wxSize panel = m_panelView->GetClientSize();
        return panel.x > picture.x && panel.y > picture.y;
    };
    if (!fits()) {
        ShowFullScreen(true, wxFULLSCREEN_ALL);
        // Without a window manager the toolkit resizes the window behind its own back: the
        // window takes the screen's size here too, so that the panel's new size is known.
        const int display = wxDisplay::GetFromWindow(this);
        SetSize(
            wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetGeometry());
        Layout();
        if (!fits()) {
            const wxSize panel = m_panelView->GetClientSize();
            m_image.Rescale(panel.x, panel.y, wxIMAGE_QUALITY_NORMAL);
        }
    }
    const wxBitmap bitmap(m_image, wxBITMAP_SCREEN_DEPTH);
    if (!bitmap.IsOk()) {
        SetTitle(kBadPictureTitle);
        return;
    }
    m_bitmapView->SetBitmap(bitmap);
    if (bitmap.GetWidth() > 1 && bitmap.GetHeight() > 1) {
        m_panelView->SetScrollbars(1, 1, bitmap.GetWidth(), bitmap.GetHeight(), 0, 0);
        m_panelView->Scroll(0, 0);
    }
    m_image.Destroy();
}

struct WQorncMyDialogPicture::DecodeJob {
    std::atomic<bool> stop{false};
    std::mutex lock;
    // Under lock: the viewer to tell (null once it no longer waits), then the outcome.
    WQorncMyDialogPicture* viewer = nullptr;
    bool done = false;
    wxImage image;
    std::string failure;  // the words the panel shows instead of a picture
};

void WQorncMyDialogPicture::Picture_Decode(std::unique_ptr<uint8_t[]> block, uint64_t size,
                                           picture_size::Format format) {
    stopDecoding();
    job_ = std::make_shared<DecodeJob>();
    job_->viewer = this;
    // The thread owns the bytes and its share of the job: a viewer that closes lets it go, and
    // the thread frees what it holds when its decode ends (a JPEG's at its next look at the
    // stop flag, another format's at the end of the toolkit's reader).
    {
        std::lock_guard<std::mutex> hold(runningDecodes().lock);
        ++runningDecodes().count;
    }
    std::thread([job = job_, block = std::move(block), size, format]() mutable {
        decodeInto(*job, block.get(), size, format);
        // What the thread holds is let go before it counts itself out, so that nothing of it
        // is left once the waiter sees the count reach 0.
        block.reset();
        job.reset();
        RunningDecodes& running = runningDecodes();
        std::lock_guard<std::mutex> hold(running.lock);
        if (--running.count == 0) running.ended.notify_all();
    }).detach();
}

bool WQorncMyDialogPicture::waitForDecodes(uint32_t timeoutMs) {
    RunningDecodes& running = runningDecodes();
    std::unique_lock<std::mutex> hold(running.lock);
    return running.ended.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                  [&] { return running.count == 0; });
}

void WQorncMyDialogPicture::decodeInto(DecodeJob& job, const uint8_t* bytes, uint64_t size,
                                       picture_size::Format format) {
    picture_decode::Decoded decoded =
        picture_decode::decode(bytes, static_cast<size_t>(size), format, job.stop);
    std::lock_guard<std::mutex> hold(job.lock);
    job.done = true;
    if (job.viewer == nullptr) return;
    job.image = decoded.image;
    decoded.image = wxImage();
    job.failure = decoded.failure;
    job.viewer->CallAfter(&WQorncMyDialogPicture::Picture_OnDecoded);
}

void WQorncMyDialogPicture::Picture_OnDecoded() {
    if (!job_) return;
    wxImage image;
    std::string failure;
    {
        std::lock_guard<std::mutex> hold(job_->lock);
        if (!job_->done) return;
        image = job_->image;
        job_->image = wxImage();
        failure = job_->failure;
        job_->viewer = nullptr;
    }
    job_.reset();
    if (closed_ || IsBeingDeleted()) return;
    if (!image.IsOk()) {
        Picture_ShowMessage(failure);
        return;
    }
    m_image = image;
    Picture_FitImage();
}

void WQorncMyDialogPicture::Picture_ShowMessage(const std::string& words) {
    if (m_message == nullptr) {
        m_message = new wxStaticText(m_panelView, wxID_ANY, wxEmptyString);
        m_panelView->GetSizer()->Insert(0, m_message, 0, wxALL, 20);
    }
    m_message->SetLabel(wxString::FromUTF8(words));
    m_message->Wrap(std::max(200, m_panelView->GetClientSize().x - 40));
    m_panelView->Layout();
}

void WQorncMyDialogPicture::stopDecoding() {
    if (!job_) return;
    {
        std::lock_guard<std::mutex> hold(job_->lock);
        job_->viewer = nullptr;
        job_->stop = true;
    }
    job_.reset();
}

void WQorncMyDialogPicture::closeWith(int code) {
    closed_ = true;
    stopDecoding();
    Close();
    m_bitmapView->SetBitmap(wxNullBitmap);
    SetReturnCode(code);
}

void WQorncMyDialogPicture::Picture_OnPrev(wxCommandEvent&) {
    closeWith(kCodePrev);
}
void WQorncMyDialogPicture::Picture_OnNext(wxCommandEvent&) {
    closeWith(kCodeNext);
}
void WQorncMyDialogPicture::Picture_OnExit(wxCommandEvent&) {
    closeWith(kCodeExit);
}
