// The main window's built-in texts and the rules by which a language file replaces them: the
// text table that the window's dialogs and handlers read by index, the names of the transfer
// types, the labels of the form's controls, the list columns and the main menu; the records of
// the window's texts and of the lists' images.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "client/forms/uitexts.h"
#include "client/mainwindow/commands.h"
#include "client/rules/connectionstate.h"

class ZR_IniRW;
class wxImageList;
class wxListCtrl;

namespace norvoc {

// How a value of the language file replaces a default.
enum class TextRule {
    kLength1To511,    // used when 1 to 511 bytes long
    kNonEmpty,        // used when not empty
    kDefaultIfEmpty,  // an empty or missing value gives the default
};

// The value of section/key, trimmed of blanks on both sides, replaces text when the rule
// admits it; true when it did.
bool readLanguageText(const ZR_IniRW& language, const char* section, const char* key, TextRule rule,
                      std::string& text);
// The value by the default-if-empty rule.
std::string languageTextOr(const ZR_IniRW& language, const char* section, const char* key,
                           const char* def);

inline constexpr char kSectionCommon[] = "System_Common";
inline constexpr char kSectionMainFrame[] = "Main_Frame";
inline constexpr char kSectionMainMenu[] = "Main_Menu";
inline constexpr char kSectionTaskTypes[] = "Task_OpType";

// ---- the text table ---------------------------------------------------------------------------
constexpr int kUiTextCount = 64;
constexpr int kUiTextsWithDefaults = 61;
inline constexpr char kUnusedUiText[] = "--";
// The English line a sync question adds below its text (the language file's
// Text_SyncUploadDeletes and Text_SyncDownloadDeletes replace it): a sync deletes what the
// source side lacks.
inline constexpr char kLineSyncUploadDeletes[] =
    "Files and folders found only on the remote side are deleted.";
inline constexpr char kLineSyncDownloadDeletes[] =
    "Files and folders found only on the local side are deleted.";
// UiTextTable itself comes with the dialogs that read it.
static_assert(std::tuple_size_v<UiTextTable> == kUiTextCount);

// Indexes that the window itself reads.
enum UiText : int {
    kTextFile = 0,
    kTextDir = 1,
    kTextWaitTitle = 2,
    kTextWaitBody = 3,
    kTextButtonOk = 4,
    kTextButtonCancel = 5,
    kTextDownload = 8,
    kTextBreak = 15,
    kTextConnect = 16,
    kTextTaskWait = 17,
    kTextTaskFail = 18,
    kTextTaskSuccess = 19,
    kTextInputTitle = 22,
    kTextMakeSure = 24,
    kTextHeadSure = 27,
    kTextCpuTest = 33,
    kTextServerShut = 34,
    kTextSyncUpload = 35,
    kTextSyncDownload = 36,
    kTextDeleteWarning = 37,
    kTextTrimWarning = 38,
    kTextAccountSwitch = 39,
    kTextInformationHead = 40,
    kTextBreakContinue = 41,
    kTextSyncUploadDeletes = 42,
    kTextSyncDownloadDeletes = 43,
    kTextButtonYes = dialogtext::kButtonYes,
    kTextButtonNo = dialogtext::kButtonNo,
    // The question about a changed service certificate: its title, its paragraphs and its
    // two buttons.
    kTextCertificateCaption = 50,
    kTextCertificateChanged = 51,
    kTextCertificatePinned = 52,
    kTextCertificateShown = 53,
    kTextCertificateAdvice = 54,
    kTextCertificatePinFile = 55,
    kTextCertificateTrust = 56,
    kTextCertificateRefuse = 57,
    // The status line after a disconnect, followed by ": " and the reason when there is one.
    kTextDisconnected = 58,
    // A done task that moved nothing because its files were complete already.
    kTextAlreadyComplete = 59,
};

struct UiTextRow {
    int index;
    const char* text;
    const char* section;
    const char* key;
    TextRule rule;
};
// The texts with defaults in the order the language file is read.
extern const std::array<UiTextRow, kUiTextsWithDefaults> kUiTextRows;

// The English defaults; the entries from kUiTextsWithDefaults to 63 "--".
void resetUiTexts(UiTextTable& texts);
// Every entry that has a key, by its rule.
void readUiTexts(const ZR_IniRW& language, UiTextTable& texts);

// ---- result words ----------------------------------------------------------------------------
// The language's words of the log-in's and the connect's results and of the failed connect's
// lead-ins, from the Result_Words section: each result under its name ("kLoginRefused").
inline constexpr char kSectionResultWords[] = "Result_Words";
ResultWords readResultWords(const ZR_IniRW& language);

// ---- transfer type names ----------------------------------------------------------------------
// Indexed by task type + 4. The keys count from download (-4) to upload (4) as the task
// types do; the English defaults say so too.
constexpr int kTransferTypeCount = 9;
using TransferTypeNames = std::array<std::string, kTransferTypeCount>;
struct TransferTypeRow {
    const char* key;
    const char* text;
};
extern const std::array<TransferTypeRow, kTransferTypeCount> kTransferTypeRows;
void resetTransferTypeNames(TransferTypeNames& names);
void readTransferTypeNames(const ZR_IniRW& language, TransferTypeNames& names);

// ---- window title ---------------------------------------------------------------------------
inline constexpr char kDefaultTitle[] = "WQornc";
constexpr unsigned kProgramVersionMajor = 1;
constexpr unsigned kProgramVersionMinor = 60;
constexpr unsigned kProgramBuild = 1076;
// "1.60 [1076]".
std::string programVersionText();
// Static_Progname followed by the version when it is set, else "WQornc".
std::string windowTitle(const ZR_IniRW& language);

// ---- list columns -----------------------------------------------------------------------------
struct ColumnRow {
    const char* key;
    const char* text;
};
struct ListColumns {
    const char* section;
    std::vector<ColumnRow> columns;
};
extern const ListColumns kThreadColumns;
extern const ListColumns kFileColumns;  // the local and the remote list
extern const ListColumns kTaskColumns;
// The column titles of a list by the default-if-empty rule.
std::vector<std::string> columnTitles(const ZR_IniRW& language, const ListColumns& list);
// The pixels each column of a report list needs to show its title and the cells of count
// rows from first whole, as the toolkit draws them. By default the first kMeasuredRows rows
// are measured, which bounds the cost for a long list. cells, when given, gets what the
// cells alone need (0 for a column without any).
constexpr long kMeasuredRows = 1000;
std::vector<int> columnNeeds(wxListCtrl* list, long first = 0, long count = kMeasuredRows,
                             std::vector<int>* cells = nullptr);

// ---- main menu --------------------------------------------------------------------------------
constexpr int kIdMenuConfig = 2001;
constexpr int kIdMenuSite = 2002;
constexpr int kIdMenuHelp = 5014;
constexpr int kIdMenuExit = 5006;  // the toolkit's wxID_EXIT
struct MenuRow {
    int id;
    const char* key;
    const char* text;
};
inline constexpr char kMenuTitleKey[] = "Main_Title";
inline constexpr char kMenuTitle[] = "<System>";
extern const std::array<MenuRow, 4> kMainMenuRows;

// ---- the lists' images -------------------------------------------------------------------------
// The images the rows of the file lists (local and remote) and of the status lists (tasks and
// work slots) show; the lists draw from them without owning them.
struct FileImages {
    std::unique_ptr<wxImageList> files;
    std::unique_ptr<wxImageList> status;
};

// ---- the window's texts ---------------------------------------------------------------------
inline constexpr char kRemoteDirCaption[] = "Remote dir: ";

// What the window shows in its language: the language file's choice (language.h's
// readLanguageChoice), the text table, the transfer type names, the remote pop-up's labels by
// key and the caption before the remote folder.
struct WindowTexts {
    int languageChoice = 0;
    UiTextTable ui;
    TransferTypeNames transferTypes;
    RemotePopupLabels remotePopupLabels;
    std::string remoteDirCaption = kRemoteDirCaption;
    // The English defaults of the table, the type names and the caption.
    void reset();
};

}  // namespace norvoc
