/*
 * Runs the modal account list and the modal editor opened from one of its rows. The list loads the
 * account file into a table in memory and hands the editor a pointer to that same table, so
 * leaving the editor with Save changes the slot at once but no file. The editor reports back
 * through a bool, upon which the list redraws itself and remembers that there are unsaved changes.
 * Only the list's Save writes the table, after accountProblem has passed the slots; the editor
 * puts its boxes through the same function before it touches a slot.
 */
#include "admin/mainwindow/accounts.h"

#include <wx/dirdlg.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "admin/mainwindow/editorparts.h"
#include "foundations/utf8path.h"

using namespace admin;

namespace {

constexpr char kMask[] = "********";

// The order is relied on elsewhere: Fill writes cells by index (10 is the backup folder) and
// OnEdit reads index 1 as the type. A column put in the middle needs those numbers moved.
constexpr ListColumn kColumns[] = {
    {"Col_no", "No", 40},
    {"Col_type", "Account type", 100},
    {"Col_status", "Status", 80},
    {"Col_username", "User name", 120},
    {"Col_password", "Password", 120},
    {"Col_rpsccode", "Rpsc code", 120},
    {"Col_level", "Level", 60},
    {"Col_internetlevel", "Internet level", 75},
    {"Col_nettype", "Net type", 70},
    {"Col_share", "Share limit", 75},
    {"Col_backupdir", "Backup folder", 200},
    {"Col_reserved", "Reserved", 160},
};

// Indexed by slot number for the first eight slots, so the order must stay that of the slots.
constexpr const char* kTypeKeys[] = {"User_Admin", "User_Guest",  "User_Temp",    "User_Friend",
                                     "User_Child", "User_Parent", "User_Monitor", "User_Proxy"};

const wxColour kInactive(205, 193, 197);
const wxColour kActiveWithBackup(0, 205, 102);
const wxColour kActive(65, 105, 225);

// The type text of row i: the language's name for the slot, or the slot's type name.
wxString typeText(const ZR_IniRW* texts, const ZR_AccountSlot& slot, int i) {
    // The first eight slots have a key each; later ones share User_Common plus a number that
    // starts at 1, so slot 8 ends in "_1" and slot 20 in "_13".
    std::string t;
    if (i < 8) {
        if (texts && texts->getString("Account_string", kTypeKeys[i], t) && !t.empty())
            return fromUtf8(t);
    } else if (texts && texts->getString("Account_string", "User_Common", t) && !t.empty()) {
        return fromUtf8(t + "_" + std::to_string(i - 7));
    }
    return fromUtf8(slot.typeName);
}

// The backup folder as the account file's reader would keep it; empty "why" when it does.
std::string backupFolderProblem(const ZR_IniRW* texts, std::string& dir) {
    // Changes the caller's string in place. Backslashes go first, so that a trailing one is
    // removed too: "/srv/nas\" becomes "/srv/nas/" and then "/srv/nas".
    for (char& c : dir)
        if (c == '\\') c = '/';
    // A lone "/" has size 1 and stays; without the size test the root folder would become an empty
    // text.
    if (dir.size() >= 2 && dir.back() == '/') dir.pop_back();
    // The length is that of the tidied text, in bytes. The disk is asked last, once the text
    // itself is acceptable.
    if (dir.size() > kBackupDirMax)
        return editorText(texts, editor_text::kBackupTooLong,
                          {std::to_string(dir.size()), std::to_string(kBackupDirMax)});
    if (!ZR_FtpAccount::isAbsoluteLocalPath(dir.c_str()))
        return editorText(texts, editor_text::kBackupNotAbsolute, {dir});
    if (utf8PathType(dir.c_str()) != kPathFolder)
        return editorText(texts, editor_text::kBackupMissing, {dir});
    return std::string();
}

}  // namespace

std::string accountProblem(const ZR_IniRW* texts, const ZR_FtpAccount& table, int slot, bool active,
                           const std::string& name, const std::string& password) {
    // A disabled account passes with an empty or duplicate name, so unfinished slots can be kept;
    // the tests apply once it is enabled.
    if (!active) return std::string();
    const std::string which = std::to_string(slot);
    // The service logs in only enabled accounts with a name, and takes the first enabled
    // account of a name: a second one of that name could never log in.
    if (name.empty()) return editorText(texts, editor_text::kUserNameEmpty, {which});
    if (password.empty()) return editorText(texts, editor_text::kPasswordEmpty, {which});
    // The name may come from the editor's boxes while the table still holds the old record. The
    // slot's own entry is therefore skipped, or an account saved again under its old name would
    // clash with itself. The comparison is byte for byte: "Guest" and "guest" are two names.
    for (int i = 0; i < kStoredAccountCount; ++i) {
        const ZR_AccountSlot* other = table.accountAt(i);
        if (i == slot || other == nullptr || !other->active) continue;
        if (name == other->userName)
            return editorText(texts, editor_text::kUserNameTaken, {name, which, std::to_string(i)});
    }
    return std::string();
}

MyProject2AccountDialog::MyProject2AccountDialog(wxWindow* parent, const std::string& path,
                                                 const ZR_IniRW* texts)
    : AccountDialog(parent, wxEmptyString), path_(path), texts_(texts) {
    // Done before OnInit, because with an empty path_ nothing is loaded and Fill shows the table
    // as this call leaves it.
    table_.initSlots();
    // The close box ends the list like Exit: nothing is written.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { AccountList_OnExit(); });
}

void MyProject2AccountDialog::AccountList_OnExit() {
    // edited_ is set only after the editor saved, so a list that was merely looked at closes
    // without a question. A refusal leaves the dialog open and the table as it is.
    if (edited_ && !mayDiscard(this, texts_)) return;
    EndModal(kDialogCancelled);
}

void MyProject2AccountDialog::AccountList_OnInit(wxInitDialogEvent&) {
    // The columns are inserted here and must exist before Fill sets cells in them; the load must
    // also come before Fill.
    AccountList_LoadTexts();
    if (!path_.empty()) table_.load(path_.c_str());
    tellPastLimits(this, texts_, table_.readLimit());
    SetSize(800, 480);
    AccountList_Fill();
}

void MyProject2AccountDialog::AccountList_LoadTexts() {
    SetSize(800, 480);
    std::string title;
    if (texts_ && texts_->getString("Common_Title", "Account_title", title) && !title.empty())
        SetTitle(fromUtf8(title));
    insertColumns(m_listCtrl, texts_, "List_account", kColumns, std::size(kColumns));
    labelFromTexts(m_buttonSave, texts_, "Common_String", "Button_Save");
    labelFromTexts(m_buttonExit, texts_, "Common_String", "Button_Cancel");
}

// Rebuilds all rows, so the selection is gone afterwards. Slots are inserted in ascending order at
// their own index, which makes the row number the slot number; OnEdit relies on that.
void MyProject2AccountDialog::AccountList_Fill() {
    m_listCtrl->DeleteAllItems();
    // Holds back repainting until the Thaw at the end; a return added between the two would leave
    // the list frozen.
    m_listCtrl->Freeze();
    for (int i = 0; i < kStoredAccountCount; ++i) {
        // There is no null test here, so the table must hold a slot for each index below
        // kStoredAccountCount.
        const ZR_AccountSlot& s = *table_.accountAt(i);
        char num[16];
        std::snprintf(num, sizeof num, "%ld", static_cast<long>(i));
        const long row = m_listCtrl->InsertItem(i, num);
        m_listCtrl->SetItem(row, 1, typeText(texts_, s, i));
        m_listCtrl->SetItem(
            row, 2,
            s.active ? uiText(texts_, "Common_String", "Status_UserActive", "Active")
                     : uiText(texts_, "Common_String", "Status_UserNotActive", "Unactive"));
        if (s.userName[0]) m_listCtrl->SetItem(row, 3, fromUtf8(s.userName));
        // Secrets show as a fixed mask, never their text or length.
        if (s.password[0]) m_listCtrl->SetItem(row, 4, kMask);
        if (s.respCode[0]) m_listCtrl->SetItem(row, 5, kMask);
        m_listCtrl->SetItem(row, 6, std::to_string(s.accessLevel));
        m_listCtrl->SetItem(row, 7, std::to_string(s.outAccessLevel));
        m_listCtrl->SetItem(row, 8, std::to_string(s.netType));
        m_listCtrl->SetItem(row, 9,
                            s.shareAccess ? uiText(texts_, "Common_String", "String_Yes", "Yes")
                                          : uiText(texts_, "Common_String", "String_No", "No"));
        if (s.backupDir[0]) m_listCtrl->SetItem(row, 10, fromUtf8(s.backupDir));
        // The backup folder affects the colour of an active slot only; inactive ones look the same
        // with or without it.
        m_listCtrl->SetItemBackgroundColour(
            row, !s.active ? kInactive : (s.backupDir[0] ? kActiveWithBackup : kActive));
    }
    m_listCtrl->Thaw();
}

void MyProject2AccountDialog::AccountList_OnEdit(wxMouseEvent&) {
    // Gives -1 when no row is selected. The range test keeps r usable as a slot number.
    const long r = m_listCtrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (r < 0 || r >= kStoredAccountCount) return;
    bool changed = false;
    // The editor keeps pointers to table_ and to the local changed; both outlive it, since
    // ShowModal returns before this method ends.
    MyProject2MyAccountDataDialog editor(this, &table_, static_cast<int>(r), texts_,
                                         toUtf8(m_listCtrl->GetItemText(r, 1)), &changed);
    editor.ShowModal();
    if (!changed) return;
    edited_ = true;
    AccountList_Fill();
}

void MyProject2AccountDialog::AccountList_OnSave(wxCommandEvent&) {
    // Accounts read from a file are checked as the editor checks them.
    for (int i = 0; i < kStoredAccountCount; ++i) {
        // The first problem ends Save with nothing written and the list still open. If enabled
        // slots 3 and 9 share a name, the check fails at i = 3 and names 9 as the other one.
        const ZR_AccountSlot& s = *table_.accountAt(i);
        const std::string why =
            accountProblem(texts_, table_, i, s.active != 0, s.userName, s.password);
        if (!why.empty()) {
            tellProblem(this, texts_, why + "\n" + editorText(texts_, editor_text::kNothingSaved));
            return;
        }
    }
    if (!mayCreate(this, texts_, path_)) return;
    // On failure the dialog stays open and table_ keeps the edits, so Save can be tried again.
    if (!table_.saveAccountFile(path_.c_str())) {
        tellProblem(
            this, texts_,
            editorText(texts_, editor_text::kAccountsNotSaved, {path_, table_.lastError()}) + "\n" +
                editorText(texts_, editor_text::kListKeeps));
        return;
    }
    // Reached only after the file was written. The kDialogSaved result makes the main window go on
    // to its restart offer.
    keepSavedFile(this, texts_, path_);
    EndModal(kDialogSaved);
}

// table, texts and changed are borrowed and must outlive the dialog, while typeText is copied.
// changed may be null.
MyProject2MyAccountDataDialog::MyProject2MyAccountDataDialog(wxWindow* parent, ZR_FtpAccount* table,
                                                             int slot, const ZR_IniRW* texts,
                                                             const std::string& typeText,
                                                             bool* changed)
    : MyAccountDataDialog(parent, wxEmptyString, wxSize(536, 461)),
      table_(table),
      slot_(slot),
      texts_(texts),
      typeText_(typeText),
      changed_(changed) {
    // The close box ends the editor like Cancel.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { AccountEdit_OnCancel(); });
}

// The order counts: EnableControls reads the check box that RecordToControls sets, and shown_ is
// taken last, so that filling the boxes does not look like an edit to Cancel.
void MyProject2MyAccountDataDialog::AccountEdit_OnInit(wxInitDialogEvent&) {
    AccountEdit_LoadTexts();
    AccountEdit_RecordToControls();
    AccountEdit_EnableControls();
    shown_ = AccountEdit_ControlValues();
}

std::vector<wxString> MyProject2MyAccountDataDialog::AccountEdit_ControlValues() const {
    // Two results are compared element by element, so the order must be fixed. The type, encoded
    // password and reserved controls are left out and never cause a question on Cancel.
    std::vector<wxString> v;
    for (const wxTextCtrl* box : {m_textUser, m_textPassword, m_textRespCode, m_textLevel,
                                  m_textOutLevel, m_textNetType, m_textBackup})
        v.push_back(box->GetValue());
    for (const wxCheckBox* box : {m_checkActive, m_checkShare})
        v.push_back(box->GetValue() ? "1" : "0");
    return v;
}

void MyProject2MyAccountDataDialog::AccountEdit_LoadTexts() {
    const ZR_AccountSlot& s = *table_->accountAt(slot_);
    // Several keys are also column keys of the list, so one translated text serves both the
    // heading and the label; the built-in defaults can differ, as in "User name" and "User name:".
    const struct {
        wxWindow* window;
        const char* section;
        const char* key;
        const char* def;
    } labels[] = {
        {m_staticTextType, "List_account", "Col_type", "Account type"},
        {m_checkActive, "List_account", "Col_checkactive", "Enable this account"},
        {m_staticTextUser, "List_account", "Col_username", "User name:"},
        {m_staticTextPassword, "List_account", "Col_password", "Password:"},
        {m_staticTextRespCode, "List_account", "Col_rpsccode", "Response code:"},
        {m_staticTextLevel, "List_account", "Col_level", "Level:"},
        {m_staticTextOutLevel, "List_account", "Col_internetlevel", "Internet level:"},
        {m_staticTextNetType, "List_account", "Col_nettype", "Net type:"},
        {m_checkShare, "List_account", "Col_share", "Share with others"},
        {m_staticTextBackup, "List_account", "Col_backupdir", "Backup folder"},
        {m_staticTextEncoded, "List_account", "Col_encodepass", "Encode password"},
        {m_checkReserved, "List_account", "Col_reserved", "Reserved"},
        {m_buttonFolder, "Common_String", "Button_Folder", "Folder"},
        {m_buttonSave, "Common_String", "Button_OK", "OK"},
        {m_buttonCancel, "Common_String", "Button_Cancel", "Cancel"},
    };
    for (const auto& l : labels) l.window->SetLabel(uiText(texts_, l.section, l.key, l.def));
    m_textType->SetValue(fromUtf8(typeText_.empty() ? std::string(s.typeName) : typeText_));
    Layout();
}

void MyProject2MyAccountDataDialog::AccountEdit_RecordToControls() {
    const ZR_AccountSlot& s = *table_->accountAt(slot_);
    m_checkActive->SetValue(s.active != 0);
    m_checkShare->SetValue(s.shareAccess != 0);
    m_textLevel->SetValue(std::to_string(s.accessLevel));
    m_textOutLevel->SetValue(std::to_string(s.outAccessLevel));
    m_textNetType->SetValue(std::to_string(s.netType));
    if (s.userName[0]) m_textUser->SetValue(fromUtf8(s.userName));
    // The real text goes in, not the list's mask: ControlsToRecord stores what the box holds, so a
    // mask shown here would become the password.
    if (s.password[0]) m_textPassword->SetValue(fromUtf8(s.password));
    if (s.backupDir[0]) m_textBackup->SetValue(fromUtf8(s.backupDir));
    if (s.respCode[0]) m_textRespCode->SetValue(fromUtf8(s.respCode));
}

void MyProject2MyAccountDataDialog::AccountEdit_EnableControls() {
    if (!table_) return;
    // Also runs on each click of the enable box. That box, Save and Cancel are not in the list
    // below, so an account can be enabled again. Disabled boxes keep their text, and it is still
    // stored.
    const bool on = m_checkActive->GetValue();
    for (wxWindow* w : std::initializer_list<wxWindow*>{
             m_staticTextUser, m_textUser, m_staticTextPassword, m_textPassword,
             m_staticTextEncoded, m_textEncoded, m_staticTextBackup, m_textBackup,
             m_staticTextLevel, m_textLevel, m_staticTextOutLevel, m_textOutLevel,
             m_staticTextNetType, m_textNetType, m_staticTextRespCode, m_textRespCode,
             m_buttonFolder, m_checkShare})
        w->Enable(on);
}

void MyProject2MyAccountDataDialog::AccountEdit_OnBackupFolder(wxCommandEvent&) {
    wxDirDialog dialog(
        this, uiText(texts_, "Common_String", "String_SelectDir", "Select a directory"), "/");
    // A picked folder gets the same checks as a typed one, on Save.
    if (dialog.ShowModal() == wxID_OK) m_textBackup->SetValue(dialog.GetPath());
}

bool MyProject2MyAccountDataDialog::AccountEdit_CheckControls(std::string& why) {
    // The texts the account file keeps: a longer one would be stored empty.
    const struct {
        const wxTextCtrl* box;
        std::size_t max;
        const EditorText& tooLong;
    } boxes[] = {{m_textUser, kUserNameMax, editor_text::kUserNameTooLong},
                 {m_textPassword, kPasswordMax, editor_text::kPasswordTooLong},
                 {m_textRespCode, kRespCodeMax, editor_text::kRespCodeTooLong}};
    // Holds for disabled accounts too, as their texts are stored as well. A text of exactly max
    // bytes passes.
    for (const auto& b : boxes) {
        const std::size_t n = boxTextTrimEnd(b.box).size();
        if (n > b.max) {
            why = editorText(texts_, b.tooLong, {std::to_string(n), std::to_string(b.max)});
            return false;
        }
    }
    why = accountProblem(texts_, *table_, slot_, m_checkActive->GetValue(),
                         boxTextTrimEnd(m_textUser), boxTextTrimEnd(m_textPassword));
    if (!why.empty()) return false;
    // dir is a copy, so the box keeps what was typed and ControlsToRecord repeats the same
    // tidying. Change both together, or a path is checked in one form and stored in another. No
    // folder at all is allowed.
    std::string dir = boxTextTrimEnd(m_textBackup);
    if (!dir.empty()) why = backupFolderProblem(texts_, dir);
    return why.empty();
}

// Call only after CheckControls has passed, since nothing here reports a problem.
void MyProject2MyAccountDataDialog::AccountEdit_ControlsToRecord() {
    ZR_AccountSlot& s = *table_->accountAt(slot_);
    // All or nothing: a text that does not fit leaves the field empty instead of being cut. The +
    // 1 copies the closing zero, hence the strict test against size: a field of 16 bytes takes at
    // most 15.
    auto copyText = [](char* field, std::size_t size, std::size_t max, const std::string& text) {
        field[0] = '\0';
        if (!text.empty() && text.size() <= max && text.size() < size)
            std::memcpy(field, text.c_str(), text.size() + 1);
    };
    s.active = m_checkActive->GetValue() ? 1 : 0;
    s.accessLevel = scanInt(boxTextTrimEnd(m_textLevel));
    copyText(s.userName, sizeof s.userName, kUserNameMax, boxTextTrimEnd(m_textUser));
    // Must follow the copy: the key is made from the stored name, not from the box, so the two
    // agree.
    s.userNameKey = userNameKeyOf(s.userName);
    copyText(s.password, sizeof s.password, kPasswordMax, boxTextTrimEnd(m_textPassword));
    std::string dir = boxTextTrimEnd(m_textBackup);
    for (char& c : dir)
        if (c == '\\') c = '/';
    if (dir.size() >= 2 && dir.back() == '/') dir.pop_back();
    copyText(s.backupDir, sizeof s.backupDir, kBackupDirMax, dir);
    copyText(s.respCode, sizeof s.respCode, kRespCodeMax, boxTextTrimEnd(m_textRespCode));
    s.outAccessLevel = scanInt(boxTextTrimEnd(m_textOutLevel));
    s.shareAccess = m_checkShare->GetValue() ? 1 : 0;
    s.netType = scanInt(boxTextTrimEnd(m_textNetType));
}

void MyProject2MyAccountDataDialog::AccountEdit_OnSave(wxCommandEvent&) {
    std::string why;
    // The slot is written only after all checks have passed, so a refused Save leaves it unchanged
    // and the editor open.
    if (!AccountEdit_CheckControls(why)) {
        tellProblem(this, texts_, why);
        return;
    }
    AccountEdit_ControlsToRecord();
    if (changed_) *changed_ = true;
    EndModal(kDialogSaved);
}

void MyProject2MyAccountDataDialog::AccountEdit_OnCancel() {
    // Values are compared, not keystrokes: a text changed and typed back closes without a
    // question.
    if (AccountEdit_ControlValues() != shown_ && !mayDiscard(this, texts_)) return;
    if (changed_) *changed_ = false;
    EndModal(kDialogCancelled);
}
