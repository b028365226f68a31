// The main window's text table as the client's dialogs see it: 64 UTF-8 texts by index,
// filled from the language file by the main window. A dialog that is given no table keeps
// its form's English texts.
#pragma once

#include <array>
#include <string>

#include <wx/string.h>

#include "foundations/gui/messagebox.h"

namespace norvoc {

using UiTextTable = std::array<std::string, 64>;

// The entries the dialogs read, by their language keys.
namespace dialogtext {
constexpr int kButtonOk = 4;             // Button_OK
constexpr int kButtonCancel = 5;         // Button_Cancel
constexpr int kFolderTitle = 6;          // Text_FolderTitle
constexpr int kFolderBody = 7;           // Text_FolderBody
constexpr int kButtonBreak = 15;         // Button_Break
constexpr int kFileTitle = 20;           // Text_FileTitle
constexpr int kFileBody = 21;            // Text_FileBody
constexpr int kInputTitle = 22;          // Text_InputTitle
constexpr int kInputBody = 23;           // Text_InputBody
constexpr int kMakeNumberSureBody = 25;  // Text_MakeNumsureBody
constexpr int kBadNumber = 26;           // Text_BadNumber
constexpr int kButtonNext = 28;          // Button_Next
constexpr int kButtonPrev = 29;          // Button_Prev
constexpr int kButtonExit = 30;          // Button_Exit
constexpr int kDownloading = 31;         // Text_Downloading
constexpr int kCommonWait = 32;          // Text_CommonWait
constexpr int kButtonYes = 44;           // Button_Yes
constexpr int kButtonNo = 45;            // Button_No
constexpr int kBadFile = 46;             // Text_BadFile
constexpr int kMessageTitle = 47;        // Text_MessageTitle
constexpr int kConnectFailed = 48;       // Text_ConnectFailed
constexpr int kErrorTitle = 49;          // Text_ErrorTitle
constexpr int kButtonBrowse = 60;        // Button_Browse
}  // namespace dialogtext

// The file chooser's refusal of a file that cannot be run, and the title of its box.
inline constexpr char kBadFileText[] = "Bad file";
inline constexpr char kMessageTitleText[] = "Message";

// An entry of the table for a control.
inline wxString uiText(const UiTextTable& texts, int index) {
    return wxString::FromUTF8(texts[static_cast<std::size_t>(index)]);
}

// The words of a message box's buttons from the table; the toolkit's English ones without a
// table.
inline MessageBoxLabels messageBoxLabels(const UiTextTable* texts) {
    if (texts == nullptr) return {"OK", "Cancel", "Yes", "No"};
    return {uiText(*texts, dialogtext::kButtonOk), uiText(*texts, dialogtext::kButtonCancel),
            uiText(*texts, dialogtext::kButtonYes), uiText(*texts, dialogtext::kButtonNo)};
}

}  // namespace norvoc
