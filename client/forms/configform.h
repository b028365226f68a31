// MyDialogConfig: the generated form of the client's settings dialog: the option check
// boxes, the programs that open fetched files, the wake-up target, the two time-outs, the
// mail-DNS settings and "O K" / "Cancel". WQorncMyDialogConfig fills and reads it.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// A forward declaration is enough, as this header uses wxSizer only through pointers.
class wxSizer;

// The form works through a subclass: the handlers here only pass their events on, and the controls
// are protected so that a subclass can fill and read them. The dialog owns its controls as child
// windows, so no code should delete them through these pointers.
class MyDialogConfig : public wxDialog {
public:
    // The main window passes itself, 1000, "Config", the default position, 757 x 630 and
    // kStyle: a caption and a sizing border, no system menu and no close box.
    static constexpr long kStyle = wxCAPTION | wxRESIZE_BORDER;
    // The size is only a starting point: the constructor sets a minimum of 640 x 620 and grows the
    // window where its texts need more.
    MyDialogConfig(wxWindow* parent, wxWindowID id = 1000, const wxString& title = "Config",
                   const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(757, 630),
                   long style = kStyle);
    ~MyDialogConfig() override;

protected:
    // The control pointers have no initialisers, so none may be used before the constructor has
    // made its control.
    wxStaticText* m_staticTitle;
    wxCheckBox* m_checkFixedConnect;
    wxCheckBox* m_checkFileSsl;
    wxCheckBox* m_checkReserved1;
    wxCheckBox* m_checkListSsl;
    wxCheckBox* m_checkHttpExtend;
    wxCheckBox* m_checkReserved2;
    wxCheckBox* m_checkJointEncrypt;
    wxCheckBox* m_checkSortNolength;
    wxCheckBox* m_checkReserved3;
    wxStaticText* m_staticMediaPlayer;
    wxTextCtrl* m_textMediaPlayer;
    wxButton* m_buttonPlayer;
    wxStaticText* m_staticPictProg;
    wxTextCtrl* m_textPictProg;
    wxButton* m_buttonPictProg;
    wxStaticText* m_staticPdfProg;
    wxTextCtrl* m_textPdfProg;
    wxButton* m_buttonPdfProg;
    wxStaticText* m_staticSelfProg;
    wxTextCtrl* m_textSelfProg;
    wxButton* m_buttonSelfProg;
    wxStaticText* m_staticCommonPara;
    wxTextCtrl* m_textCommonPara;
    wxButton* m_buttonParaDefault;
    wxStaticText* m_staticSubPara;
    wxTextCtrl* m_textSubPara;
    wxStaticText* m_staticShakeCode;
    wxTextCtrl* m_textShakeCode;
    wxStaticText* m_staticWakeBroadcastIp;
    wxTextCtrl* m_textWakeBroadcastIp;
    wxStaticText* m_staticWakeMac;
    wxTextCtrl* m_textWakeMac;
    wxStaticText* m_staticConnectTimeout;
    wxTextCtrl* m_textConnectTimeout;
    wxStaticText* m_staticCommandTimeout;
    wxTextCtrl* m_textCommandTimeout;
    // These two and the three m_checkNextReserved boxes start with the same caption, "Reserved",
    // so the member is the only way to tell them apart.
    wxCheckBox* m_checkNewReserved1;
    wxCheckBox* m_checkNewReserved2;
    wxCheckBox* m_checkFileTimeSync;
    wxStaticText* m_staticNextReserved1;
    wxTextCtrl* m_textNextReserved1;
    wxStaticText* m_staticNextReserved2;
    wxTextCtrl* m_textNextReserved2;
    wxCheckBox* m_checkNextReserved1;
    wxCheckBox* m_checkNextReserved2;
    wxCheckBox* m_checkNextReserved3;
    // Has no handler in wireEvents, so ticking it does not enable or grey out the mail fields
    // below.
    wxCheckBox* m_checkEnableMailDns;
    wxCheckBox* m_checkMailTls;
    wxStaticText* m_staticMailUsername;
    wxTextCtrl* m_textMailUsername;
    wxStaticText* m_staticMailServer;
    wxTextCtrl* m_textMailServer;
    wxStaticText* m_staticMailSubject;
    wxTextCtrl* m_textMailSubject;
    wxStaticText* m_staticMailMaxCheck;
    wxTextCtrl* m_textMailMaxCheck;
    wxCheckBox* m_checkMailIpv6;
    wxCheckBox* m_checkRemoveOldMail;
    wxStaticText* m_staticMailPassword;
    // Masked on screen only: GetValue returns the plain text, as it does for m_textMailEncrypt.
    wxTextCtrl* m_textMailPassword;
    wxStaticText* m_staticMailPort;
    wxTextCtrl* m_textMailPort;
    wxStaticText* m_staticMailEncrypt;
    wxTextCtrl* m_textMailEncrypt;
    wxButton* m_buttonOK;
    wxButton* m_buttonCancel;

    // Skip lets the event go on to the toolkit's own handling; an override that leaves it out ends
    // the event there.
    virtual void OnInitDialog(wxInitDialogEvent& event) { event.Skip(); }
    virtual void OnFixedConnectCheck(wxCommandEvent& event) { event.Skip(); }
    virtual void OnPlayerClick(wxCommandEvent& event) { event.Skip(); }
    virtual void OnPictProgClick(wxCommandEvent& event) { event.Skip(); }
    virtual void OnPdfProgClick(wxCommandEvent& event) { event.Skip(); }
    virtual void OnSelfProgClick(wxCommandEvent& event) { event.Skip(); }
    virtual void OnParaDefaultClick(wxCommandEvent& event) { event.Skip(); }
    // Without an override neither this button nor "Cancel" closes the dialog.
    virtual void OnOKClick(wxCommandEvent& event) { event.Skip(); }
    virtual void OnCancelClick(wxCommandEvent& event) { event.Skip(); }

private:
    // The steps of the constructor, in the order the controls are made.
    void buildChecks(wxSizer* outer);
    // This step and the three after it append to the same vertical sizer, so their call order sets
    // the row order.
    void buildProgramRows(wxSizer* block);
    void buildTimeoutRows(wxSizer* block);
    void buildMailBlock(wxSizer* block);
    void buildButtons(wxSizer* block);
    // True once all controls exist, false from the destructor.
    void wireEvents(bool on);
};
