/*
 * Lets a user edit a share table in memory and writes it to a file in one step on Save. The list
 * dialog loads the table, shows one row per entry and opens the editor dialog on a local
 * ShareEntry; the editor fills that entry only when its values pass the checks, and the list then
 * copies them into the table. Row number and table index are the same number throughout, so
 * deletion blanks an entry instead of removing it. Both dialogs ask before dropping changes: the
 * list by its edited_ flag, the editor by comparing its controls with a snapshot.
 */
#include "admin/mainwindow/shares.h"

#include <wx/dirdlg.h>

#include <cstdio>

#include "admin/mainwindow/editorparts.h"
#include "admin/mainwindow/servicectl.h"
#include "foundations/utf8path.h"

using namespace admin;

namespace {

// The order fixes the column numbers 0 to 5 that ShareList_Fill writes to, so a column moved here
// must be moved there too.
constexpr ListColumn kColumns[] = {
    {"Col_no", "No", 45},
    {"Col_mapname", "Map name", 150},
    {"Col_realdir", "Real path", 220},
    {"Col_level", "Download level", 80},
    {"Col_status", "Status", 80},
    {"Col_reserved", "Reserved", 180},
};

}  // namespace

// The first failed check decides the message. folder is both input and output: it changes only
// when every check passes, so after a refusal the caller still holds the text as it was given.
std::string shareProblem(const ZR_IniRW* texts, const std::string& name, std::string& folder) {
    // size() counts UTF-8 bytes, not characters: a name of ten two-byte letters counts as 20.
    if (name.size() > kShareNameStoredMax)
        return editorText(texts, editor_text::kShareNameTooLong,
                          {std::to_string(name.size()), std::to_string(kShareNameStoredMax)});
    if (!isValidFileName(name.c_str()))
        return editorText(texts, editor_text::kShareNameNoFile, {name});
    if (folder.empty()) return editorText(texts, editor_text::kShareNoFolder, {name});
    std::string stored = folder;
    if (!ZR_FtpResource::normaliseShareFolder(stored))
        return editorText(texts, editor_text::kShareNotAbsolute, {folder});
    // The normalised form is tested, because that is the path the table will hold.
    if (utf8PathType(stored.c_str()) != kPathFolder)
        return editorText(texts, editor_text::kShareMissing, {folder});
    folder = stored;
    return std::string();
}

// With index -1 no row equals index, so a new name is compared with every row. Empty names never
// clash, which lets several deleted rows stand side by side. The comparison is exact, so "Music"
// and "music" are different names.
std::string duplicateShareProblem(const ZR_IniRW* texts, const ZR_FtpResource& table, long index,
                                  const std::string& name) {
    // The service renames a second share of a name ("share__2_3b3"): its address would not be
    // the one the user gave.
    for (std::size_t i = 0; i < table.count(); ++i)
        if (static_cast<long>(i) != index && !name.empty() && table.names[i] == name)
            return editorText(texts, editor_text::kShareNameTaken, {name, std::to_string(i)});
    return std::string();
}

// For example "D:\data\music" becomes "D:/data/music" and gives "music". A path without any slash
// is returned whole, and one that ends in a slash gives an empty name.
std::string proposedShareName(const std::string& folder) {
    std::string path = folder;
    for (char& c : path)
        if (c == '\\') c = '/';
    replaceAll(path, "//", "/");
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// path is copied, but texts is only borrowed: it may be null and otherwise must outlive the
// dialog.
MyProject2ShareDialog::MyProject2ShareDialog(wxWindow* parent, const std::string& path,
                                             const ZR_IniRW* texts)
    : ShareDialog(parent, wxEmptyString), path_(path), texts_(texts) {
    // The close box ends the list like Exit: nothing is written.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { ShareList_OnExit(); });
}

MyProject2ShareDialog::~MyProject2ShareDialog() = default;

// The columns are made before the rows that fill them. With an empty path the table starts without
// a load, and Save later closes the list without writing.
void MyProject2ShareDialog::ShareList_OnInit(wxInitDialogEvent&) {
    ShareList_LoadTexts();
    if (!path_.empty()) table_.load(path_.c_str());
    ShareList_Fill();
    popup_ = std::make_unique<wxMenu>();
    popup_->Append(kIdShareAdd, uiText(texts_, "Menu_Pop", "Menu_Add", "Add"));
    popup_->Append(kIdShareEdit, uiText(texts_, "Menu_Pop", "Menu_Edit", "Edit"));
    popup_->Append(kIdShareDelete, uiText(texts_, "Menu_Pop", "Menu_Del", "Delete"));
    // PopupMenu is called on this dialog, so the menu's events arrive here; each binding is
    // limited to its own id.
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { ShareList_OnNew(); }, kIdShareAdd);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { ShareList_OnEdit(); }, kIdShareEdit);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { ShareList_OnDelete(); }, kIdShareDelete);
}

void MyProject2ShareDialog::ShareList_LoadTexts() {
    SetSize(800, 480);
    std::string title;
    if (texts_ && texts_->getString("Common_Title", "Resource_title", title) && !title.empty())
        SetTitle(fromUtf8(title));
    insertColumns(m_listCtrl, texts_, "List_share", kColumns, std::size(kColumns));
    labelFromTexts(m_buttonNew, texts_, "Common_String", "Button_New");
    labelFromTexts(m_buttonSave, texts_, "Common_String", "Button_Save");
    labelFromTexts(m_buttonExit, texts_, "Common_String", "Button_Cancel");
}

// Rebuilds every row from the table, so the selection is lost. No entry is skipped, not even a
// deleted one: firstSelected's row number is used directly as a table index, and hiding or sorting
// rows would make edits hit the wrong share.
void MyProject2ShareDialog::ShareList_Fill() {
    m_listCtrl->Freeze();
    m_listCtrl->DeleteAllItems();
    for (std::size_t i = 0; i < table_.count(); ++i) {
        const long row = m_listCtrl->InsertItem(static_cast<long>(i), std::to_string(i));
        m_listCtrl->SetItem(row, 1, fromUtf8(table_.names[i]));
        m_listCtrl->SetItem(row, 2, fromUtf8(table_.paths[i]));
        m_listCtrl->SetItem(row, 3, std::to_string(table_.levels[i]));
        // The folder's existence is tested first, so the service's rights are asked about only for
        // folders that exist. Both answers are taken afresh at each refill.
        m_listCtrl->SetItem(
            row, 4,
            // A folder the service cannot read is left out at its start.
            utf8DirExists(table_.paths[i].c_str()) && ServiceCtl_ServiceCanRead(table_.paths[i])
                ? uiText(texts_, "Common_String", "String_Yes", "Yes")
                : uiText(texts_, "Common_String", "String_No", "No"));
        const bool deleted = table_.names[i].empty() && table_.paths[i].empty();
        char last[48];
        // The longest text is an 11-character number, a space and the 9-character mark, 22 bytes
        // with the terminator, well within the buffer.
        std::snprintf(last, sizeof last, "%d %s", table_.extras[i], deleted ? "*Deleted*" : " ");
        m_listCtrl->SetItem(row, 5, last);
    }
    m_listCtrl->Thaw();
}

// Gives -1 when nothing is selected, and the topmost row when several are.
long MyProject2ShareDialog::firstSelected() const {
    return m_listCtrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

// entry is a local copy that the editor writes through a pointer while ShowModal runs. Clearing ok
// first makes a cancelled editor recognisable, whatever the caller passed in.
void MyProject2ShareDialog::editShare(ShareEntry entry, long index) {
    entry.ok = false;
    MyProject2MyDialogShareDataSet editor(this, texts_, &entry, &table_, index);
    editor.ShowModal();
    if (!entry.ok) return;
    if (index >= 0) {
        const auto i = static_cast<std::size_t>(index);
        // Compared before the assignments below overwrite the old values. Saving unchanged values
        // does not mark the list as edited, and an earlier mark is kept.
        edited_ = edited_ || table_.levels[i] != entry.level || table_.names[i] != entry.name ||
                  table_.paths[i] != entry.folder;
        table_.levels[i] = entry.level;
        table_.names[i] = entry.name;
        table_.paths[i] = entry.folder;
    } else if (!entry.name.empty()) {
        // When the table takes no further share, the entry is dropped with a message and edited_
        // stays as it was.
        if (table_.addShare(entry.name, entry.folder, entry.level, 0))
            edited_ = true;
        else
            tellProblem(this, texts_,
                        editorText(texts_, editor_text::kShareListFull,
                                   {std::to_string(kMaxShares), entry.name}));
    }
    ShareList_Fill();
}

// Without a selected row, as after a double click on empty space, this opens the editor for a new
// share.
void MyProject2ShareDialog::ShareList_OnEdit() {
    const long r = firstSelected();
    if (r >= 0 && static_cast<std::size_t>(r) < table_.count()) {
        const auto i = static_cast<std::size_t>(r);
        ShareEntry entry;
        entry.level = table_.levels[i];
        entry.name = table_.names[i];
        entry.folder = table_.paths[i];
        editShare(entry, r);
    } else {
        editShare(ShareEntry(), -1);
    }
}

void MyProject2ShareDialog::ShareList_OnNew() {
    editShare(ShareEntry(), -1);
}

// Blanks the entry in place so that later rows keep their numbers: deleting row 1 of three leaves
// three rows, with row 1 shown as deleted. The extras value stays.
void MyProject2ShareDialog::ShareList_OnDelete() {
    const long r = firstSelected();
    if (r < 0 || static_cast<std::size_t>(r) >= table_.count()) return;
    const auto i = static_cast<std::size_t>(r);
    table_.names[i].clear();
    table_.paths[i].clear();
    table_.levels[i] = 0;
    edited_ = true;
    ShareList_Fill();
}

// The menu exists only between initialisation and the end of the dialog, hence the test.
void MyProject2ShareDialog::ShareList_OnRightClick(wxListEvent&) {
    if (popup_) PopupMenu(popup_.get());
}

// Each refusal or failure returns before EndModal, so the list stays open with its edits.
void MyProject2ShareDialog::ShareList_OnSave(wxCommandEvent&) {
    // Shares read from a file are checked as the editor checks them.
    for (std::size_t i = 0; i < table_.count(); ++i) {
        // Passing the row's own index keeps it from clashing with itself. If rows 1 and 3 share a
        // name, the check stops at row 1 and the message names row 3.
        const std::string why =
            duplicateShareProblem(texts_, table_, static_cast<long>(i), table_.names[i]);
        if (!why.empty()) {
            tellProblem(this, texts_, why + "\n" + editorText(texts_, editor_text::kNothingSaved));
            return;
        }
    }
    if (!path_.empty()) {
        if (!mayCreate(this, texts_, path_)) return;
        if (!table_.saveShareFile(path_.c_str())) {
            tellProblem(
                this, texts_,
                editorText(texts_, editor_text::kSharesNotSaved, {path_, table_.lastError()}) +
                    "\n" + editorText(texts_, editor_text::kListKeeps));
            return;
        }
        // Comes after the write because it acts on the file just saved.
        keepSavedFile(this, texts_, path_);
    }
    popup_.reset();
    EndModal(kDialogSaved);
}

// The question is asked only when there are edits; a refusal keeps the list open.
void MyProject2ShareDialog::ShareList_OnExit() {
    if (edited_ && !mayDiscard(this, texts_)) return;
    popup_.reset();
    EndModal(kDialogCancelled);
}

// entry must not be null and must outlive the dialog, since it is read at initialisation and
// written on Save.
MyProject2MyDialogShareDataSet::MyProject2MyDialogShareDataSet(wxWindow* parent,
                                                               const ZR_IniRW* texts,
                                                               ShareEntry* entry,
                                                               const ZR_FtpResource* table,
                                                               long index)
    : MyDialogShareDataSet(parent, wxEmptyString),
      texts_(texts),
      entry_(entry),
      table_(table),
      index_(index) {
    // The close box ends the editor like Cancel.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { ShareEdit_OnCancel(); });
}

// Serves both the snapshot and the later comparison, so the two always have the same order of
// fields.
std::vector<wxString> MyProject2MyDialogShareDataSet::ShareEdit_ControlValues() const {
    return {m_textName->GetValue(), m_textPath->GetValue(), m_textLevel->GetValue()};
}

void MyProject2MyDialogShareDataSet::ShareEdit_OnCancel() {
    if (ShareEdit_ControlValues() != shown_ && !mayDiscard(this, texts_)) return;
    EndModal(kDialogCancelled);
}

void MyProject2MyDialogShareDataSet::ShareEdit_LoadTexts() {
    if (texts_) {
        const wxString reserved = uiText(texts_, "Common_String", "String_Reserved", " ");
        const struct {
            wxWindow* window;
            wxString text;
        } labels[] = {
            {m_staticTextName, uiText(texts_, "List_share", "Col_mapname", "Map name:")},
            {m_staticTextPath, uiText(texts_, "List_share", "Col_realdir", "Real path:")},
            {m_staticTextLevel, uiText(texts_, "List_share", "Col_level", "Access level:")},
            {m_checkReserved, reserved},
            {m_staticTextReserved, reserved},
            {m_buttonFolder, uiText(texts_, "Common_String", "Button_Folder", "Path")},
            {m_buttonSave, uiText(texts_, "Common_String", "Button_Save", "OK")},
            {m_buttonCancel, uiText(texts_, "Common_String", "Button_Cancel", "Cancel")},
        };
        // Without texts this block is skipped and the form keeps its own labels.
        for (const auto& l : labels) l.window->SetLabel(l.text);
        Layout();
    }
    m_textLevel->SetValue(std::to_string(entry_->level));
    if (!entry_->name.empty()) m_textName->SetValue(fromUtf8(entry_->name));
    if (!entry_->folder.empty()) m_textPath->SetValue(fromUtf8(entry_->folder));
    // Taken after the boxes are filled, and from the boxes rather than from the entry, so that a
    // value the controls show differently does not count as a change by the user.
    shown_ = ShareEdit_ControlValues();
}

void MyProject2MyDialogShareDataSet::ShareEdit_OnFolder(wxCommandEvent&) {
    wxDirDialog dialog(
        this, uiText(texts_, "Common_String", "String_SelectDir", "Select a directory"), "/");
    if (dialog.ShowModal() != wxID_OK) return;
    m_textPath->SetValue(dialog.GetPath());
    // A name already typed is never replaced by the folder's. For "/" the proposal is empty and
    // the box stays as it is.
    if (m_textName->GetValue().empty()) {
        const std::string name = proposedShareName(toUtf8(dialog.GetPath()));
        if (!name.empty()) m_textName->SetValue(fromUtf8(name));
    }
}

void MyProject2MyDialogShareDataSet::ShareEdit_OnSave(wxCommandEvent&) {
    ShareEntry e;
    e.name = boxTextTrimmed(m_textName);
    e.folder = boxTextTrimmed(m_textPath);
    e.level = scanInt(boxTextTrimmed(m_textLevel));
    // A named share that the service's reader would drop is refused here, with the reason. A
    // share without a name is not written (an addition adds nothing).
    if (!e.name.empty()) {
        // On success this also puts e.folder into its stored form, which is what the list
        // receives.
        std::string why = shareProblem(texts_, e.name, e.folder);
        // Runs only when the first check found nothing, so one reason is shown at a time. index_
        // lets an edited share keep its own name.
        if (why.empty() && table_) why = duplicateShareProblem(texts_, *table_, index_, e.name);
        if (!why.empty()) {
            tellProblem(this, texts_, why);
            return;
        }
    }
    // The caller's entry is written only here, in one piece, so a refused or cancelled edit leaves
    // it untouched with ok still false.
    e.ok = true;
    *entry_ = e;
    EndModal(kDialogSaved);
}
