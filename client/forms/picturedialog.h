// The picture viewer and its generated form: a modeless top-level dialog without a parent
// that decodes one downloaded picture from the caller's memory buffer (and empties that
// buffer), shows it in a scrolled panel, goes full screen when the picture does not fit and
// stretches it to the panel when it still does not. Ctrl+Alt+X and Ctrl+Alt+Q close it.
//
// The picture's header is read first (picturesize.h): one that is no format the viewer shows,
// is damaged or claims more pixels than the budget is not decoded, and the panel says why.
// Decoding (picturedecode.h) runs on a thread of its own, so that the window answers while a large
// picture is decoded; closing the viewer never waits for it and drops its picture. A JPEG is
// decoded through libjpeg directly, so that a progressive one of more scans than the budget stops,
// and stops when the viewer closes; the toolkit's readers of the other formats run to their
// end, since one cut short mid-read can write out of bounds.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/scrolwin.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <cstdint>
#include <memory>
#include <string>

#include "client/picture/picturesize.h"
#include "client/forms/uitexts.h"

class ZR_BinMemory;

class MyDialogPicture : public wxDialog {
public:
    static constexpr long kStyle = wxCAPTION | wxRESIZE_BORDER | wxMAXIMIZE_BOX | wxMINIMIZE_BOX;
    MyDialogPicture(wxWindow* parent, wxWindowID id = 1000, const wxString& title = wxEmptyString,
                    const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                    long style = kStyle);
    ~MyDialogPicture() override;

protected:
    wxButton* m_buttonExit;
    wxButton* m_buttonPrev;
    wxButton* m_buttonNext;
    wxScrolledWindow* m_panelView;
    wxStaticBitmap* m_bitmapView;

    virtual void OnInitDialog(wxInitDialogEvent& event) { event.Skip(); }
    virtual void OnExitClick(wxCommandEvent& event) { event.Skip(); }
    virtual void OnPrevClick(wxCommandEvent& event) { event.Skip(); }
    virtual void OnNextClick(wxCommandEvent& event) { event.Skip(); }

private:
    void wireEvents(bool on);
};

class WQorncMyDialogPicture : public MyDialogPicture {
public:
    // The command of Ctrl+Alt+X and Ctrl+Alt+Q.
    static constexpr int kIdCloseKey = 3301;
    // The codes the buttons leave; nobody reads them (the viewer has no modal loop).
    static constexpr int kCodePrev = 4, kCodeNext = 6, kCodeExit = 7;
    static constexpr char kBadPictureTitle[] = "Unknwon error of picture";

    WQorncMyDialogPicture();
    ~WQorncMyDialogPicture() override;

    const norvoc::UiTextTable* m_texts = nullptr;
    std::string m_caption;
    ZR_BinMemory* m_source = nullptr;
    wxImage m_image;
    // The words the panel shows instead of a picture (null while it shows none).
    wxStaticText* m_message = nullptr;

    // True while a picture is being decoded.
    bool decoding() const { return job_ != nullptr; }
    // Waits up to timeoutMs for the decodes of every viewer, closed ones too, to end: the
    // program calls it before it ends, because a decode still running while the toolkit and
    // the process's objects are torn down would read what is freed. A closed viewer's decode
    // ends at its next look at its stop flag. False when some still ran at the time-out.
    static bool waitForDecodes(uint32_t timeoutMs);

protected:
    void OnInitDialog(wxInitDialogEvent& event) override { Picture_OnInit(event); }
    void OnExitClick(wxCommandEvent& event) override { Picture_OnExit(event); }
    void OnPrevClick(wxCommandEvent& event) override { Picture_OnPrev(event); }
    void OnNextClick(wxCommandEvent& event) override { Picture_OnNext(event); }

    void Picture_OnInit(wxInitDialogEvent& event);
    void Picture_FitImage();
    void Picture_OnPrev(wxCommandEvent& event);
    void Picture_OnNext(wxCommandEvent& event);
    void Picture_OnExit(wxCommandEvent& event);
    void Picture_Decode(std::unique_ptr<uint8_t[]> block, uint64_t size,
                        picture_size::Format format);
    void Picture_OnDecoded();
    void Picture_ShowMessage(const std::string& words);

private:
    void closeWith(int code);
    void stopDecoding();

    // What the viewer and its decode thread share; the thread keeps it alive until it ends.
    struct DecodeJob;
    // The decode of one picture, told to job's viewer when it still waits.
    static void decodeInto(DecodeJob& job, const uint8_t* bytes, uint64_t size,
                           picture_size::Format format);
    std::shared_ptr<DecodeJob> job_;
    bool closed_ = false;
};
