// DialogConfig: the form of the service configuration dialog: a notebook of ten pages, one
// per group of set.ini settings, and OK and Cancel below it. It builds every window with its
// built-in text and initial state and connects sixteen events to virtual handlers whose
// default only skips the event.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <vector>

// A labelled row: the label, its input (a text box or a choice) and an optional button.
struct ConfigRow {
    wxStaticText* label = nullptr;
    wxWindow* input = nullptr;
    wxButton* button = nullptr;
    wxTextCtrl* box() const { return static_cast<wxTextCtrl*>(input); }
    wxChoice* choice() const { return static_cast<wxChoice*>(input); }
};

class DialogConfig : public wxDialog {
public:
    static constexpr int kPageCount = 10;

    DialogConfig(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = "Service config",
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(680, 520),
                 long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    ~DialogConfig() override;

protected:
    wxNotebook* m_notebook;
    wxPanel* m_pages[kPageCount];

    // Page "ftp".
    wxCheckBox *m_ftpEnableV4, *m_ftpEnableV6;
    ConfigRow m_ftpMaxUser, m_ftpPortV4, m_ftpPortV6, m_ftpTlsV4, m_ftpTlsV6, m_ftpNetTypeV4, m_ftpNetTypeV6;
    wxCheckBox *m_ftpBbs, *m_ftpNoPortMode, *m_ftpNoPlainPass, *m_ftpFailBlack, *m_ftpExtendSecurity, *m_ftpImplicit;
    ConfigRow m_ftpDataPort;
    // Page "filemap".
    ConfigRow m_mapMaxItems, m_mapNormalTimeout, m_mapMediaTimeout, m_mapLongTimeout;
    // Page "extend".
    ConfigRow m_extEconnV4, m_extEconnV6, m_extConnectTimeout, m_extWaitTimeout, m_extLogLevel, m_extLogSize,
        m_extLogPath;
    wxCheckBox *m_extHashAdminOnly, *m_extJointCrc, *m_extListCompatible, *m_extNoInternetMap, *m_extAutoRemoveMap;
    // Page "option".
    ConfigRow m_optConnectTimeout, m_optCommandProtect, m_optShakeCode, m_optJointTimeout, m_optTransferTimeout,
        m_optNoopTimeout, m_optLoginTimeout;
    wxCheckBox* m_optReportFile;
    // Page "pools".
    wxStaticText *m_poolThreadHeading, *m_poolMemoryHeading;
    ConfigRow m_poolMaxThread, m_poolLow, m_poolHigh, m_poolSmall, m_poolMiddle, m_poolBig, m_poolLarge;
    // Page "http".
    ConfigRow m_httpMaxSession, m_httpPortV4, m_httpPortV6;
    wxCheckBox *m_httpsV4, *m_httpsV6;
    ConfigRow m_httpSslPortV4, m_httpSslPortV6, m_httpSendTimeout, m_httpGetTimeout, m_httpMimeType;
    wxCheckBox *m_httpProtect, *m_http404File, *m_http404Head;
    // Page "firewall".
    wxCheckBox *m_wallV4, *m_wallV6;
    ConfigRow m_wallMaxTry, m_wallBlackTime, m_wallNormalTime, m_wallScanTime, m_wallListNum;
    wxCheckBox* m_wallPrefixBlock;
    // Page "email".
    wxCheckBox *m_mailEnable, *m_mailIpv6First, *m_mailTls, *m_mailSysCert, *m_mailEnum;
    ConfigRow m_mailServer, m_mailPort, m_mailUser, m_mailPassword, m_mailEncoded, m_mailFrom, m_mailTo, m_mailCc,
        m_mailSubject, m_mailKey;
    // Page "backup".
    wxCheckBox *m_bkEnable, *m_bkCheckTime, *m_bkSyncMode, *m_bkNoSysHidden;
    ConfigRow m_bkFrom1, m_bkTo1, m_bkFrom2, m_bkTo2, m_bkExecHour, m_bkGapHours;
    // Page "others".
    ConfigRow m_tlsCertFile, m_tlsKeyFile, m_tlsKeyPass;
    // Reserved labels, boxes and check boxes of every page, in creation order: they carry no
    // setting and stay as built.
    std::vector<wxWindow*> m_reserved;
    wxButton* m_buttonOk;
    wxButton* m_buttonCancel;

    virtual void OnDialogInit(wxInitDialogEvent& event) { event.Skip(); }
    virtual void OnNotebookPageChanged(wxBookCtrlEvent& event) { event.Skip(); }
    virtual void OnLogPathClick(wxCommandEvent& event) { event.Skip(); }
    virtual void OnHttpsV4Check(wxCommandEvent& event) { event.Skip(); }
    virtual void OnHttpsV6Check(wxCommandEvent& event) { event.Skip(); }
    virtual void OnMailCheck(wxCommandEvent& event) { event.Skip(); }
    virtual void OnEncodedPasswordLeftDClick(wxMouseEvent& event) { event.Skip(); }
    virtual void OnBackupCheck(wxCommandEvent& event) { event.Skip(); }
    virtual void OnBackupFrom1Click(wxCommandEvent& event) { event.Skip(); }
    virtual void OnBackupTo1Click(wxCommandEvent& event) { event.Skip(); }
    virtual void OnBackupFrom2Click(wxCommandEvent& event) { event.Skip(); }
    virtual void OnBackupTo2Click(wxCommandEvent& event) { event.Skip(); }
    virtual void OnCertFileClick(wxCommandEvent& event) { event.Skip(); }
    virtual void OnKeyFileClick(wxCommandEvent& event) { event.Skip(); }
    virtual void OnOkClick(wxCommandEvent& event) { event.Skip(); }
    virtual void OnCancelClick(wxCommandEvent& event) { event.Skip(); }

    // Gives the row labels of each column the width of its widest (the inputs line up) and
    // each path box the width of its path, then the dialog the size its largest page needs,
    // within the screen and 1024 x 768: smaller, the pages scroll. Called again after the
    // controls took the language's texts and the settings.
    void fitPages();

private:
    static constexpr int kMinWidth = 680, kMinHeight = 520;
    static constexpr int kBookMinWidth = 640, kBookMinHeight = 480;
    static constexpr int kScreenFitWidth = 1024, kScreenFitHeight = 768;
    static constexpr int kFrameAllowance = 40;
    // The labels of the rows of each column of every page.
    std::vector<std::vector<wxStaticText*>> m_rowLabels;
    // The boxes that hold a path (the rows with a button).
    std::vector<wxTextCtrl*> m_pathBoxes;
    static constexpr int kPathChars = 24;

    // The sixteen connections, made (connect) or removed in the same order.
    void wire(bool connect);
};
