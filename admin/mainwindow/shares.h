// The share list and the share editor: the shares of config/myshare.txt, one row each, added,
// edited and deleted in memory and written on the list's Save.
#pragma once

#include <wx/menu.h>

#include <memory>
#include <string>
#include <vector>

#include "admin/forms/listdialogs.h"
#include "admin/forms/sharedatadialog.h"
#include "stores/ftpresource.h"
#include "admin/mainwindow/editorparts.h"
#include "stores/inirw.h"

// Pop-up menu items of the share list.
enum ShareMenuId : int { kIdShareAdd = 2911, kIdShareEdit = 2912, kIdShareDelete = 2913 };

// What a share editor hands back on Save.
struct ShareEntry {
    bool ok = false;
    int32_t level = 0;
    std::string name, folder;
};

class MyProject2ShareDialog : public ShareDialog {
public:
    MyProject2ShareDialog(wxWindow* parent, const std::string& path, const ZR_IniRW* texts);
    ~MyProject2ShareDialog() override;

    ZR_FtpResource& table() { return table_; }
    wxListCtrl* list() const { return m_listCtrl; }
    wxButton* newButton() const { return m_buttonNew; }
    wxButton* saveButton() const { return m_buttonSave; }
    wxButton* exitButton() const { return m_buttonExit; }
    wxMenu* popupMenu() const { return popup_.get(); }

protected:
    void OnDialogInit(wxInitDialogEvent& event) override { ShareList_OnInit(event); }
    void OnListLeftDClick(wxMouseEvent&) override { ShareList_OnEdit(); }
    void OnListItemRightClick(wxListEvent& event) override { ShareList_OnRightClick(event); }
    void OnNewClick(wxCommandEvent&) override { ShareList_OnNew(); }
    void OnSaveClick(wxCommandEvent& event) override { ShareList_OnSave(event); }
    void OnExitClick(wxCommandEvent&) override { ShareList_OnExit(); }

private:
    void ShareList_OnInit(wxInitDialogEvent& event);
    void ShareList_OnEdit();
    void ShareList_OnNew();
    void ShareList_OnDelete();
    void ShareList_OnRightClick(wxListEvent& event);
    void ShareList_OnSave(wxCommandEvent& event);
    void ShareList_OnExit();
    void ShareList_LoadTexts();
    void ShareList_Fill();
    // Runs an editor on entry; index -1 appends a share with a name, else replaces that row.
    void editShare(ShareEntry entry, long index);
    long firstSelected() const;

    std::string path_;
    ZR_FtpResource table_;
    const ZR_IniRW* texts_;
    std::unique_ptr<wxMenu> popup_;
    bool edited_ = false;  // an edit or deletion the file does not hold yet
};

class MyProject2MyDialogShareDataSet : public MyDialogShareDataSet {
public:
    // Shows entry; on Save the editor's values go back into *entry with ok set. table: the
    // list the entry goes into (at row index, -1 for a new one), whose other names it may not
    // take; null checks no names.
    MyProject2MyDialogShareDataSet(wxWindow* parent, const ZR_IniRW* texts, ShareEntry* entry,
                                   const ZR_FtpResource* table = nullptr, long index = -1);

protected:
    void OnDialogInit(wxInitDialogEvent&) override { ShareEdit_LoadTexts(); }
    void OnFolderClick(wxCommandEvent& event) override { ShareEdit_OnFolder(event); }
    void OnSaveClick(wxCommandEvent& event) override { ShareEdit_OnSave(event); }
    void OnCancelClick(wxCommandEvent&) override { ShareEdit_OnCancel(); }

private:
    void ShareEdit_OnCancel();
    std::vector<wxString> ShareEdit_ControlValues() const;
    void ShareEdit_LoadTexts();
    void ShareEdit_OnFolder(wxCommandEvent& event);
    void ShareEdit_OnSave(wxCommandEvent& event);

    const ZR_IniRW* texts_;
    ShareEntry* entry_;
    const ZR_FtpResource* table_;
    long index_;
    std::vector<wxString> shown_;
};

// Why the service's reader would drop a share of this name and folder; empty when it keeps
// it, and folder is then in its stored form. The words come from texts.
std::string shareProblem(const ZR_IniRW* texts, const std::string& name, std::string& folder);
// Why name cannot be the name of the share at row index (-1: a new one) of table: another row
// has it. Empty when it can.
std::string duplicateShareProblem(const ZR_IniRW* texts, const ZR_FtpResource& table, long index,
                                  const std::string& name);

// The name proposed for a chosen folder: its last path element ('\\' read as '/'); empty for
// a root folder.
std::string proposedShareName(const std::string& folder);
