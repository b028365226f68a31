// The account list and the account editor: the 32 accounts of config/myaccount.ini, one row
// each, edited one at a time in memory and written on the list's Save.
#pragma once

#include <string>
#include <vector>

#include "admin/forms/accountdatadialog.h"
#include "admin/forms/listdialogs.h"
#include "stores/ftpaccount.h"
#include "admin/mainwindow/editorparts.h"
#include "stores/inirw.h"

class MyProject2AccountDialog : public AccountDialog {
public:
    // path: config/myaccount.ini of the program folder; texts: the main window's language.
    MyProject2AccountDialog(wxWindow* parent, const std::string& path, const ZR_IniRW* texts);

    ZR_FtpAccount& table() { return table_; }
    wxListCtrl* list() const { return m_listCtrl; }
    wxButton* saveButton() const { return m_buttonSave; }
    wxButton* exitButton() const { return m_buttonExit; }

protected:
    void OnDialogInit(wxInitDialogEvent& event) override { AccountList_OnInit(event); }
    void OnListLeftDClick(wxMouseEvent& event) override { AccountList_OnEdit(event); }
    void OnListItemRightClick(wxListEvent&) override {}
    void OnSaveClick(wxCommandEvent& event) override { AccountList_OnSave(event); }
    void OnExitClick(wxCommandEvent&) override { AccountList_OnExit(); }

private:
    void AccountList_OnInit(wxInitDialogEvent& event);
    void AccountList_OnEdit(wxMouseEvent& event);
    void AccountList_OnSave(wxCommandEvent& event);
    // Exit and the close box: asks first when an editor saved changes the list has not.
    void AccountList_OnExit();
    void AccountList_LoadTexts();
    void AccountList_Fill();

    std::string path_;
    ZR_FtpAccount table_;
    const ZR_IniRW* texts_;
    bool edited_ = false;
};

class MyProject2MyAccountDataDialog : public MyAccountDataDialog {
public:
    // Edits slot `slot` of table; *changed becomes true on Save. typeText: the row's type.
    MyProject2MyAccountDataDialog(wxWindow* parent, ZR_FtpAccount* table, int slot,
                                  const ZR_IniRW* texts, const std::string& typeText,
                                  bool* changed);

protected:
    void OnDialogInit(wxInitDialogEvent& event) override { AccountEdit_OnInit(event); }
    void OnEnableCheck(wxCommandEvent&) override { AccountEdit_EnableControls(); }
    void OnEncodedPasswordLeftDClick(wxMouseEvent&) override {}
    void OnFolderClick(wxCommandEvent& event) override { AccountEdit_OnBackupFolder(event); }
    void OnSaveClick(wxCommandEvent& event) override { AccountEdit_OnSave(event); }
    void OnCancelClick(wxCommandEvent&) override { AccountEdit_OnCancel(); }

private:
    void AccountEdit_OnInit(wxInitDialogEvent& event);
    void AccountEdit_OnBackupFolder(wxCommandEvent& event);
    void AccountEdit_OnSave(wxCommandEvent& event);
    void AccountEdit_OnCancel();
    void AccountEdit_LoadTexts();
    void AccountEdit_RecordToControls();
    // False with the reason when a box holds what the account file cannot keep.
    bool AccountEdit_CheckControls(std::string& why);
    void AccountEdit_ControlsToRecord();
    void AccountEdit_EnableControls();
    // Every box's value, to tell edits from what the editor showed.
    std::vector<wxString> AccountEdit_ControlValues() const;

    ZR_FtpAccount* table_;
    int slot_;
    const ZR_IniRW* texts_;
    std::string typeText_;
    bool* changed_;
    std::vector<wxString> shown_;
};

// Why an account cannot be saved as given: an enabled account without a user name or password,
// or with the user name of another enabled account. Empty when it can. The words come from
// texts.
std::string accountProblem(const ZR_IniRW* texts, const ZR_FtpAccount& table, int slot, bool active,
                           const std::string& name, const std::string& password);
