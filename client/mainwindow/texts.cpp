/*
 * Supplies the window's texts and measures: built-in texts are put in place first, and a language
 * file then replaces those for which it has a usable value. Lookups go through readLanguageText,
 * which leaves its target alone on a miss, so the reset functions have to run before the read
 * functions. MainFrame_LoadTexts applies the result to the window: menus, labels, image lists and
 * columns, in that order. columnNeeds serves later, when the list views fit column widths to what
 * they show.
 */
#include "client/mainwindow/texts.h"

#include <wx/imaglist.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <cstdio>

#include "client/mainwindow/connecttexts.h"
#include "client/mainwindow/mainframe.h"
#include "client/mainwindow/windowresults.h"
#include "stores/inirw.h"

namespace norvoc {

namespace {
constexpr size_t kLongestText = 511;
constexpr TextRule k511 = TextRule::kLength1To511;
constexpr TextRule kSet = TextRule::kNonEmpty;
// What a list header adds to its title's width: its margins and the sort mark.
constexpr int kHeaderMargin = 24;
// What a report list's cell takes beside its text: the toolkit draws the text within the
// column's width less 8 pixels, and after an image and 5 pixels more.
constexpr int kCellMargin = 8;
constexpr int kCellImageMargin = 5;
}  // namespace

// Returns false and leaves text untouched when the value comes out empty or breaks the rule, so a
// caller can preset a default and ignore the result. Under kLength1To511 a value of 511 bytes is
// taken and one of 512 is refused whole, not cut.
bool readLanguageText(const ZR_IniRW& language, const char* section, const char* key, TextRule rule,
                      std::string& text) {
    std::string value;
    language.getString(section, key, value);
    if (value.empty()) return false;
    if (rule == TextRule::kLength1To511 && value.size() > kLongestText) return false;
    text = std::move(value);
    return true;
}

std::string languageTextOr(const ZR_IniRW& language, const char* section, const char* key,
                           const char* def) {
    std::string text = def;
    readLanguageText(language, section, key, TextRule::kDefaultIfEmpty, text);
    return text;
}

// Collects only the words the language has: a name without a usable value gets no entry in byName,
// and connectFailed and loginFailed keep what ResultWords starts with.
ResultWords readResultWords(const ZR_IniRW& language) {
    ResultWords words;
    // Shared by the rows; it is read only after a successful lookup, so an earlier row's word is
    // not carried over to a missing one.
    std::string text;
    for (const auto rows :
         {std::span<const engine_result::Meaning>(engine_result::kLoginResultRows),
          std::span<const engine_result::Meaning>(window_result::kConnectRows)})
        for (const engine_result::Meaning& m : rows)
            if (readLanguageText(language, kSectionResultWords, m.name, k511, text))
                words.byName[m.name] = text;
    readLanguageText(language, kSectionResultWords, "Line_ConnectFailed", k511,
                     words.connectFailed);
    readLanguageText(language, kSectionResultWords, "Text_LoginFailed", k511, words.loginFailed);
    return words;
}

// The index places a row's text in the UiTextTable, so the rows may stand in any order, but an
// index must not repeat or the later row overwrites the earlier. kUiTextsWithDefaults must equal
// the number of rows: too many rows do not compile, and too few leave value-initialized rows at
// the end that resetUiTexts and readUiTexts would still walk. Rows with k511 refuse overlong
// values; those with kSet have no length limit.
const std::array<UiTextRow, kUiTextsWithDefaults> kUiTextRows = {{
    {2, "Please wait...", kSectionCommon, "Text_WaitTitle", k511},
    {3, "Execuing...", kSectionCommon, "Text_WaitBody", k511},
    {8, "Download", kSectionCommon, "Text_TypeDownload", k511},
    {9, "Upload", kSectionCommon, "Text_TypeUpload", k511},
    {10, "Ftp", kSectionCommon, "Text_TypeFtp", k511},
    {11, "Joint", kSectionCommon, "Text_TypeJoint", k511},
    {12, "Joint-sync", kSectionCommon, "Text_TypeJointSync", k511},
    {13, "Busy", kSectionCommon, "Text_Busy", k511},
    {14, "Wait", kSectionCommon, "Text_Wait", k511},
    {20, "File select", kSectionCommon, "Text_FileTitle", k511},
    {21, "Please select a file:", kSectionCommon, "Text_FileBody", k511},
    {22, "Please input", kSectionCommon, "Text_InputTitle", k511},
    {23, "Please input value:", kSectionCommon, "Text_InputBody", k511},
    {34, "Pay attention, will shutdown or restart server", kSectionCommon, "Text_ServerShut", k511},
    {35, "Do you really want to do sync upload?", kSectionCommon, "Text_SyncUpload", k511},
    {36, "Do you really want to do sync download?", kSectionCommon, "Text_SyncDownload", k511},
    {37, "Do you really want to delete these items?", kSectionCommon, "Text_DeleteWarning", k511},
    {38, "Do you really want to do trim files and dirs?", kSectionCommon, "Text_TrimWarning", k511},
    {39,
     "Press yes button to enable temp user account, press no button to disable temp user account.",
     kSectionCommon, "Text_AccountSwitch", k511},
    {40, "Pay attention", kSectionCommon, "Text_InformationHead", k511},
    {41, "pay attention: will use break-continue mode transfer, are you sure?", kSectionCommon,
     "Text_BreakContinue", k511},
    {4, "O K", kSectionCommon, "Button_OK", k511},
    {5, "Cancel", kSectionCommon, "Button_Cancel", k511},
    {6, "Folder select", kSectionCommon, "Text_FolderTitle", k511},
    {7, "Please select folder", kSectionCommon, "Text_FolderBody", k511},
    {16, "Connect", kSectionMainFrame, "Button_Connect", kSet},
    {15, "Break", kSectionMainFrame, "Button_Break", kSet},
    {17, "Task wait", kSectionMainFrame, "Static_TaskWait", kSet},
    {19, "Task success", kSectionMainFrame, "Static_TaskSucc", kSet},
    {18, "Task fail", kSectionMainFrame, "Static_TaskFail", kSet},
    {24, "Do you really want to do this operation?", kSectionCommon, "Text_MakesureBody", kSet},
    {25, "Before execute , please input numbers:", kSectionCommon, "Text_MakeNumsureBody", kSet},
    {26, "Bad number input, please retry", kSectionCommon, "Text_BadNumber", kSet},
    {27, "Please confirm", kSectionCommon, "Text_HeadSure", kSet},
    {28, "Next", kSectionCommon, "Button_Next", kSet},
    {29, "Prev", kSectionCommon, "Button_Prev", kSet},
    {30, "Exit", kSectionCommon, "Button_Exit", kSet},
    {31, "Downloading.... please wait a moment.", kSectionCommon, "Text_Downloading", kSet},
    {32, "Executing.... please wait a moment.", kSectionCommon, "Text_CommonWait", kSet},
    {33, "Warning: will do cpu test on server, press Yes to continue", kSectionCommon,
     "Text_CpuTestWarning", kSet},
    {0, "File", kSectionCommon, "Text_File", kSet},
    {1, "Folder", kSectionCommon, "Text_Dir", kSet},
    {kTextSyncUploadDeletes, kLineSyncUploadDeletes, kSectionCommon, "Text_SyncUploadDeletes",
     k511},
    {kTextSyncDownloadDeletes, kLineSyncDownloadDeletes, kSectionCommon, "Text_SyncDownloadDeletes",
     k511},
    {kTextButtonYes, "Yes", kSectionCommon, "Button_Yes", k511},
    {kTextButtonNo, "No", kSectionCommon, "Button_No", k511},
    {dialogtext::kBadFile, kBadFileText, kSectionCommon, "Text_BadFile", k511},
    {dialogtext::kMessageTitle, kMessageTitleText, kSectionCommon, "Text_MessageTitle", k511},
    {dialogtext::kConnectFailed, kConnectFailedCaption, kSectionCommon, "Text_ConnectFailed", k511},
    {dialogtext::kErrorTitle, "Error", kSectionCommon, "Text_ErrorTitle", k511},
    {kTextCertificateCaption, kCertificateCaption, kSectionCommon, "Text_CertificateTitle", k511},
    {kTextCertificateChanged, kCertificateChanged, kSectionCommon, "Text_CertificateChanged", k511},
    {kTextCertificatePinned, kCertificatePinned, kSectionCommon, "Text_CertificatePinned", k511},
    {kTextCertificateShown, kCertificateShown, kSectionCommon, "Text_CertificateShown", k511},
    {kTextCertificateAdvice, kCertificateAdvice, kSectionCommon, "Text_CertificateAdvice", k511},
    {kTextCertificatePinFile, kCertificatePinFile, kSectionCommon, "Text_CertificatePinFile", k511},
    {kTextCertificateTrust, kCertificateTrust, kSectionCommon, "Button_TrustCertificate", k511},
    {kTextCertificateRefuse, kCertificateRefuse, kSectionCommon, "Button_RefuseCertificate", k511},
    {kTextDisconnected, kStatusDisconnected, kSectionCommon, "Text_Disconnected", k511},
    {kTextAlreadyComplete, "already complete", kSectionCommon, "Text_AlreadyComplete", k511},
    {dialogtext::kButtonBrowse, "Browse", kSectionCommon, "Button_Browse", k511},
}};

void resetUiTexts(UiTextTable& texts) {
    // The fill comes first so that indexes without a row hold a recognizable filler;
    // MainFrame_RowTexts tests for it.
    texts.fill(kUnusedUiText);
    for (const UiTextRow& r : kUiTextRows) texts[static_cast<size_t>(r.index)] = r.text;
}

// Writes over the table in place, so an entry the language lacks keeps what resetUiTexts or an
// earlier read put there.
void readUiTexts(const ZR_IniRW& language, UiTextTable& texts) {
    for (const UiTextRow& r : kUiTextRows)
        readLanguageText(language, r.section, r.key, r.rule, texts[static_cast<size_t>(r.index)]);
}

// The rows run from type -4 to 4, so a type's row is its number plus 4: -1 is row 3 and 4 is row
// 8. resetTransferTypeNames and readTransferTypeNames copy by position, which makes the order part
// of the meaning.
const std::array<TransferTypeRow, kTransferTypeCount> kTransferTypeRows = {{
    {"Type_N4", "-4 sync dir download"},
    {"Type_N3", "-3 joint dir download"},
    {"Type_N2", "-2 joint files download"},
    {"Type_N1", "-1 ftp file download"},
    {"Type_ZERO", "0 unkown transfer"},
    {"Type_P1", "1 ftp file upload"},
    {"Type_P2", "2 joint files upload"},
    {"Type_P3", "3 joint dir upload"},
    {"Type_P4", "4 sync dir upload"},
}};

// Puts the three kinds of text back to the built-in ones; without it, texts of a formerly read
// language would remain where the next one has gaps.
void WindowTexts::reset() {
    resetUiTexts(ui);
    resetTransferTypeNames(transferTypes);
    remoteDirCaption = kRemoteDirCaption;
}

void resetTransferTypeNames(TransferTypeNames& names) {
    for (size_t i = 0; i < names.size(); ++i) names[i] = kTransferTypeRows[i].text;
}

void readTransferTypeNames(const ZR_IniRW& language, TransferTypeNames& names) {
    for (size_t i = 0; i < names.size(); ++i)
        readLanguageText(language, kSectionTaskTypes, kTransferTypeRows[i].key, kSet, names[i]);
}

// The minor number is padded to two digits: 3, 7 and 120 give "3.07 [120]". snprintf cuts what
// goes beyond 31 characters instead of overrunning the buffer.
std::string programVersionText() {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%02u [%u]", kProgramVersionMajor, kProgramVersionMinor,
                  kProgramBuild);
    return text;
}

// A name from the language gets the version appended with no separator between them; without a
// name kDefaultTitle is returned alone.
std::string windowTitle(const ZR_IniRW& language) {
    std::string name;
    if (!readLanguageText(language, kSectionMainFrame, "Static_Progname", kSet, name))
        return kDefaultTitle;
    return name + programVersionText();
}

// The position of a column is its index in the list control. The thread view writes cells 0 to 3
// by number and the stored widths go by position too, so a new order here has to be matched in
// both.
const ListColumns kThreadColumns = {"List_Thread",
                                    {{"Col_No", "No"},
                                     {"Col_Status", "Status"},
                                     {"Col_Transfer", "Transfer"},
                                     {"Col_Type", "Type"},
                                     {"Col_Reserved", "Reserved"}}};
// The local and remote lists both take these titles, but each has its own stored widths.
const ListColumns kFileColumns = {"List_Ftp",
                                  {{"Col_No", "No"},
                                   {"Col_Name", "Name"},
                                   {"Col_Type", "Type"},
                                   {"Col_Size", "Size"},
                                   {"Col_ModTime", "Modify time"},
                                   {"Col_Ext", "Reserved"}}};
// The order has to match the taskrows::kCol indexes by which the task view fills its cells.
const ListColumns kTaskColumns = {"List_Task",
                                  {{"Col_No", "No"},
                                   {"Col_Name", "Name"},
                                   {"Col_Type", "Type"},
                                   {"Col_Size", "Size"},
                                   {"Col_ModTime", "Modify time"},
                                   {"Col_Transtype", "Transfer type"},
                                   {"Col_Status", "Status"},
                                   {"Col_Result", "Result"},
                                   {"Col_TransBytes", "Transfer bytes"},
                                   {"Col_ExecRev", "Exec reserved"},
                                   {"Col_ErrorResult", "Error"},
                                   {"Col_Reserved", "Reserved"}}};

std::vector<std::string> columnTitles(const ZR_IniRW& language, const ListColumns& list) {
    std::vector<std::string> titles;
    for (const ColumnRow& c : list.columns)
        titles.push_back(languageTextOr(language, list.section, c.key, c.text));
    return titles;
}

const std::array<MenuRow, 4> kMainMenuRows = {{
    {kIdMenuConfig, "Main_Config", "Config"},
    {kIdMenuSite, "Main_Site", "Site"},
    {kIdMenuHelp, "Main_Help", "Help"},
    {kIdMenuExit, "Main_Exit", "Exit"},
}};

}  // namespace norvoc

namespace norvoc {

namespace {

// Icon names of the file-type images, in image index order; the small ones add "16".
constexpr const char* kFileIconNames[] = {"folder",  "movie",   "music",  "pdf",
                                          "pict",    "text",    "self",   "progexe",
                                          "unknown", "unknown", "unknown"};
constexpr const char* kStatusIconNames[] = {"wait", "busy", "success", "failed"};
inline constexpr char kWindowIcon[] = "norvoc.ico";

// With the suffix "16" the name "folder" loads "folder16.ico", with an empty one "folder.ico". An
// icon that does not load is left out and those after it move up, so an image index equals the
// name's position only when the ones before it loaded.
std::vector<wxIcon> loadIcons(const char* const* names, size_t count, const char* suffix) {
    std::vector<wxIcon> icons;
    for (size_t i = 0; i < count; ++i) {
        wxIcon icon = wxXmlResource::Get()->LoadIcon(std::string(names[i]) + suffix + ".ico");
        if (icon.IsOk()) icons.push_back(icon);
    }
    return icons;
}

// The first icon sets the size of the whole list. Without icons the result is null, which
// insertColumns takes as no images.
std::unique_ptr<wxImageList> imageListOf(const std::vector<wxIcon>& icons) {
    if (icons.empty()) return nullptr;
    auto list = std::make_unique<wxImageList>(icons.front().GetWidth(), icons.front().GetHeight(),
                                              true, static_cast<int>(icons.size()));
    for (const wxIcon& icon : icons) list->Add(icon);
    return list;
}

// SetImageList does not take ownership, so the image list has to outlive the control; this also
// lets two controls share one.
void insertColumns(wxListCtrl* list, wxImageList* images, const std::vector<std::string>& titles,
                   const std::vector<int32_t>& widths) {
    if (images) {
        list->SetImageList(images, wxIMAGE_LIST_NORMAL);
        list->SetImageList(images, wxIMAGE_LIST_SMALL);
    }
    for (size_t i = 0; i < titles.size(); ++i) {
        // A stored width of 40 under a title 50 pixels wide gives max(40, 50 + 24) = 74. A column
        // past the end of widths is sized by its header instead.
        const wxString title = wxString::FromUTF8(titles[i]);
        // A column is at least as wide as its title with the header's margins.
        const int width =
            i < widths.size()
                ? std::max<int>(widths[i], list->GetTextExtent(title).x + kHeaderMargin)
                : wxLIST_AUTOSIZE_USEHEADER;
        list->InsertColumn(static_cast<long>(i), title, wxLIST_FORMAT_LEFT, width);
    }
}

}  // namespace

// Returns for each column the larger of the title's need and the widest cell among the count rows
// from first on. cells, when given, receives the cell needs alone, which MainFrame_FitCutRow
// compares with the column widths. The work grows with rows times columns, which is why the
// callers measure a limited number of rows.
std::vector<int> columnNeeds(wxListCtrl* list, long first, long count, std::vector<int>* cells) {
    const int columns = list->GetColumnCount();
    std::vector<int> needs(static_cast<size_t>(columns), 0);
    std::vector<int> cellNeeds(static_cast<size_t>(columns), 0);
    for (int c = 0; c < columns; ++c) {
        wxListItem column;
        column.SetMask(wxLIST_MASK_TEXT);
        list->GetColumn(c, column);
        needs[static_cast<size_t>(c)] = list->GetTextExtent(column.GetText()).x + kHeaderMargin;
    }
    // The first column's cells show the row's image before the text.
    int image = 0;
    if (const wxImageList* images = list->GetImageList(wxIMAGE_LIST_SMALL);
        images != nullptr && images->GetImageCount() > 0) {
        int height = 0;
        images->GetSize(0, image, height);
        image += kCellImageMargin;
    }
    // Clamped to the rows there are, so an empty list or a first past the end measures titles only
    // and leaves the cell needs at 0.
    const long end = std::min<long>(list->GetItemCount(), first + count);
    for (long r = std::max<long>(first, 0); r < end; ++r)
        for (int c = 0; c < columns; ++c) {
            const wxString text = list->GetItemText(r, c);
            // An empty cell needs nothing, not even its margin or image, and so cannot widen a
            // column.
            if (text.empty()) continue;
            int& need = cellNeeds[static_cast<size_t>(c)];
            // A text 60 pixels wide beside a 16 pixel image needs 60 + 8 + (16 + 5) = 89 in column
            // 0, and 68 in the other columns.
            need = std::max(need, list->GetTextExtent(text).x + kCellMargin + (c == 0 ? image : 0));
        }
    for (size_t c = 0; c < needs.size(); ++c) needs[c] = std::max(needs[c], cellNeeds[c]);
    if (cells != nullptr) *cells = std::move(cellNeeds);
    return needs;
}

namespace {

// Without a text in the language the control keeps the label it has.
void setLabel(const ZR_IniRW& language, const char* key, wxWindow* control) {
    std::string text;
    if (readLanguageText(language, kSectionMainFrame, key, TextRule::kNonEmpty, text))
        control->SetLabel(wxString::FromUTF8(text));
}

}  // namespace

}  // namespace norvoc

// Appends menu items, binds handlers and inserts columns, so a second call on the same window
// would add them again. The defaults in texts_ have to be in place before, since the reads here
// only overwrite what the language has.
bool WQorncMyFramemain::MainFrame_LoadTexts(const std::string& languagePath) {
    using namespace norvoc;
    const bool big = options_.Icon_big != 0;
    wxIcon windowIcon = wxXmlResource::Get()->LoadIcon(kWindowIcon);
    if (windowIcon.IsOk()) SetIcon(windowIcon);

    ZR_IniRW language;
    language.autoSave = 0;
    language.load(languagePath);
    readUiTexts(language, texts_.ui);
    connection_.useWords(readResultWords(language));

    m_menubar->SetMenuLabel(0, wxString::FromUTF8(languageTextOr(language, kSectionMainMenu,
                                                                 kMenuTitleKey, kMenuTitle)));
    for (const MenuRow& row : kMainMenuRows)
        m_menuSystem->Append(row.id, wxString::FromUTF8(languageTextOr(language, kSectionMainMenu,
                                                                       row.key, row.text)));
    Bind(wxEVT_MENU, &WQorncMyFramemain::MainFrame_OnMenuConfig, this, kIdMenuConfig);
    Bind(wxEVT_MENU, &WQorncMyFramemain::MainFrame_OnMenuHelp, this, kIdMenuSite);
    Bind(wxEVT_MENU, &WQorncMyFramemain::MainFrame_OnMenuHelp, this, kIdMenuHelp);
    Bind(wxEVT_MENU, &WQorncMyFramemain::MainFrame_OnMenuExit, this, kIdMenuExit);
    // Enable finds the item by id, so it has to follow the Append loop.
    m_menuSystem->Enable(kIdMenuSite, false);
    m_comboSites->Disable();

    SetTitle(wxString::FromUTF8(windowTitle(language)));
    const std::pair<const char*, wxWindow*> labels[] = {
        {"Static_ServerAddress", m_staticServerAddress},
        {"Static_ServerPort", m_staticPort},
        {"Static_Username", m_staticUsername},
        {"Static_Password", m_staticPassword},
        {"Static_Rspccode", m_staticRspcCode},
        {"Check_TLS", m_checkTls},
        {"Check_Backup", m_checkBackupUser},
        {"Check_EDns", m_checkEmailDns},
        {"Check_Wakeup", m_checkWakeUp},
        {"Check_SingleThread", m_checkSingleThread},
        {"Button_Folder", m_buttonFolder},
        {"Static_LocalDir", m_staticLocalDir},
        {"Static_TaskThread", m_staticWorkingThread},
        {"Static_TaskList", m_staticTaskList},
    };
    for (const auto& [key, control] : labels) setLabel(language, key, control);
    readLanguageText(language, kSectionMainFrame, "Static_FtpDir", TextRule::kNonEmpty,
                     texts_.remoteDirCaption);

    // The image lists copy the icons.
    const char* size = big ? "" : "16";
    // images_ owns the lists and the controls get bare pointers below, so they are stored before
    // the columns are inserted and must live as long as the controls use them.
    images_.files = imageListOf(loadIcons(kFileIconNames, std::size(kFileIconNames), size));
    images_.status = imageListOf(loadIcons(kStatusIconNames, std::size(kStatusIconNames), size));
    // The thread and task lists share the status images, and both file lists share the file
    // images, so replacing either image list touches two controls.
    insertColumns(m_listThread, images_.status.get(), columnTitles(language, kThreadColumns),
                  mainSet_.Thread_List);
    insertColumns(m_listLocal, images_.files.get(), columnTitles(language, kFileColumns),
                  mainSet_.Local_List);
    insertColumns(m_listRemote, images_.files.get(), columnTitles(language, kFileColumns),
                  mainSet_.Ftp_List);
    insertColumns(m_listTask, images_.status.get(), columnTitles(language, kTaskColumns),
                  mainSet_.Task_List);

    readTransferTypeNames(language, texts_.transferTypes);
    // Relabelled controls take their new widths.
    Layout();
    return true;
}
