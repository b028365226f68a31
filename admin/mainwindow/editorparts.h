// Helpers of the administrator tool's editor dialogs: language texts with their defaults,
// box texts in and out, the "%d" reading of number boxes, and the questions and messages of
// a save.
#pragma once

#include <wx/listctrl.h>
#include <wx/string.h>
#include <wx/textctrl.h>
#include <wx/window.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "admin/mainwindow/admintext.h"
#include "stores/inirw.h"
#include "stores/storetext.h"

namespace admin {

// How the editor dialogs end their modal run. They end with EndModal and their openers own
// them: a dialog that destroyed itself inside its own modal run could be deleted by the
// toolkit's idle pass before ShowModal has finished with it.
constexpr int kDialogCancelled = 0;
constexpr int kDialogSaved = 1;

inline wxString fromUtf8(const std::string& s) {
    return wxString::FromUTF8(s.data(), s.size());
}
inline std::string toUtf8(const wxString& s) {
    const wxScopedCharBuffer b = s.utf8_str();
    return std::string(b.data(), b.length());
}

// The language text of section/key, or def when there are no texts or the key is absent or
// empty.
wxString uiText(const ZR_IniRW* texts, const char* section, const char* key, const char* def);
using zr_store::fillText;
// An editor text from section Editor_Check (its English text without texts), args filled in.
std::string editorText(const ZR_IniRW* texts, const EditorText& text,
                       std::initializer_list<std::string> args = {});
// Sets the window's label from section/key only when the key holds a text.
void labelFromTexts(wxWindow* window, const ZR_IniRW* texts, const char* section, const char* key);

// A list column: its key in the language file, its built-in text and width.
struct ListColumn {
    const char* key;
    const char* text;
    int width;
};
// Inserts the columns into a report list, their texts from section.
void insertColumns(wxListCtrl* list, const ZR_IniRW* texts, const char* section,
                   const ListColumn* columns, std::size_t count);

// A box's text as UTF-8 with trailing white space removed (leading white space stays).
std::string boxTextTrimEnd(const wxTextCtrl* box);
// A box's text as UTF-8 with white space removed at both ends.
std::string boxTextTrimmed(const wxTextCtrl* box);
// The number "%d" reads from text (after leading white space, digits up to the first other
// character), 0 when none is read.
int32_t scanInt(const std::string& text);

// Before a save: when the file does not exist, asks whether to create it; false when the
// user declines (nothing is written then).
bool mayCreate(wxWindow* parent, const ZR_IniRW* texts, const std::string& path);
// Before Cancel or the close box drop unsaved edits: asks whether to discard them; false
// keeps the dialog open.
bool mayDiscard(wxWindow* parent, const ZR_IniRW* texts);
// After a save of a settings file of config/: gives it the owner and mode the install gives
// (root's, the service's group, 0640) and tells when that failed.
void keepSavedFile(wxWindow* parent, const ZR_IniRW* texts, const std::string& path);
// Tells that a save or an input failed; the dialog stays open with its edits.
void tellProblem(wxWindow* parent, const ZR_IniRW* texts, const std::string& text);
// Tells, when the file read is past the ini reader's limits, why it will not be saved over.
void tellPastLimits(wxWindow* parent, const ZR_IniRW* texts, const ZR_IniLimit& limit);
// A message box whose buttons (OK, Yes, No) have the language's words; its answer.
int messageBox(wxWindow* parent, const ZR_IniRW* texts, const std::string& text,
               const std::string& title, long style);

}  // namespace admin
