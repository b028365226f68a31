/*
 * Carries text between the dialogs' wxString controls and the UTF-8 std::string used by the
 * settings code, and puts the editors' questions and messages on screen. Texts are looked up in
 * the language file and fall back to the built-in English when texts is null. The yes/no questions
 * and problem reports go through messageBox, so their buttons are in the same language as their
 * text. mayCreate belongs before a save, keepSavedFile after the file is written.
 */
#include "admin/mainwindow/editorparts.h"

#include <algorithm>

#include "admin/mainwindow/language.h"
#include "admin/mainwindow/servicectl.h"
#include "foundations/gui/messagebox.h"
#include "foundations/utf8path.h"

namespace admin {

namespace {
// A fixed set of ASCII blanks, so no byte of a multi-byte UTF-8 character matches. isspace would
// follow the locale and is undefined for a negative char.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
}  // namespace

wxString uiText(const ZR_IniRW* texts, const char* section, const char* key, const char* def) {
    if (!texts) return wxString::FromUTF8(def);
    return fromUtf8(languageText(*texts, section, key, def));
}

std::string editorText(const ZR_IniRW* texts, const EditorText& text,
                       std::initializer_list<std::string> args) {
    return fillText(texts ? languageText(*texts, kSectionEditorCheck, text.key, text.text)
                          : std::string(text.text),
                    args);
}

void labelFromTexts(wxWindow* window, const ZR_IniRW* texts, const char* section, const char* key) {
    std::string text;
    // With no text found the window keeps the label it was built with, so no default is passed
    // here.
    if (texts && texts->getString(section, key, text) && !text.empty())
        window->SetLabel(fromUtf8(text));
}

void insertColumns(wxListCtrl* list, const ZR_IniRW* texts, const char* section,
                   const ListColumn* columns, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // For example, a title 90 pixels wide in a column of width 100 gives max(100, 90 + 24) =
        // 114.
        const wxString title = uiText(texts, section, columns[i].key, columns[i].text);
        // A column is at least as wide as its title with the header's margins.
        const int width = std::max(columns[i].width, list->GetTextExtent(title).x + 24);
        list->InsertColumn(static_cast<long>(i), title, wxLIST_FORMAT_LEFT, width);
    }
}

std::string boxTextTrimEnd(const wxTextCtrl* box) {
    std::string s = toUtf8(box->GetValue());
    while (!s.empty() && isBlank(s.back())) s.pop_back();
    return s;
}

std::string boxTextTrimmed(const wxTextCtrl* box) {
    std::string s = boxTextTrimEnd(box);
    // Text of blanks only is already empty here, so i stays 0 and substr returns an empty string.
    std::size_t i = 0;
    while (i < s.size() && isBlank(s[i])) ++i;
    return s.substr(i);
}

int32_t scanInt(const std::string& text) {
    int64_t v = 0;
    if (!ZR_IniRW::parseDecimal(text.c_str(), v)) return 0;
    // Keeps the low 32 bits instead of clamping: a v of 4294967297 becomes 1, and 2147483648
    // becomes -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

bool mayCreate(wxWindow* parent, const ZR_IniRW* texts, const std::string& path) {
    if (utf8Stat(path.c_str(), nullptr, nullptr, nullptr)) return true;
    return messageBox(parent, texts, editorText(texts, editor_text::kCreateFile, {path}),
                      editorText(texts, editor_text::kCreateFileHead),
                      wxYES_NO | wxICON_QUESTION) == wxYES;
}

bool mayDiscard(wxWindow* parent, const ZR_IniRW* texts) {
    // No is the default button, so pressing Enter by habit keeps the edits. Any answer other than
    // wxYES counts as no.
    return messageBox(parent, texts, editorText(texts, editor_text::kDiscard),
                      editorText(texts, editor_text::kDiscardHead),
                      wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION) == wxYES;
}

void tellProblem(wxWindow* parent, const ZR_IniRW* texts, const std::string& text) {
    messageBox(parent, texts, text, "NorvoAdmin", wxOK | wxICON_WARNING);
}

void keepSavedFile(wxWindow* parent, const ZR_IniRW* texts, const std::string& path) {
    std::string why;
    // The save itself is not undone when this fails; the message names the path and the reason.
    if (!ServiceCtl_KeepSettingsFile(path, why))
        tellProblem(parent, texts, editorText(texts, editor_text::kSavedNotKept, {path, why}));
}

void tellPastLimits(wxWindow* parent, const ZR_IniRW* texts, const ZR_IniLimit& limit) {
    // A file within the limits returns silently, so callers need not test the reason first.
    if (limit.reason == ZR_IniLimit::kWithin) return;
    using namespace editor_text;
    // These strings need names because limitText gets bare pointers into them, which must stay
    // valid until it returns.
    const std::string frame = editorText(texts, kPastLimits),
                      bytes = editorText(texts, kPastLimitsBytes),
                      line = editorText(texts, kPastLimitsLine),
                      lines = editorText(texts, kPastLimitsLines);
    tellProblem(
        parent, texts,
        ZR_IniRW::limitText(limit, {frame.c_str(), bytes.c_str(), line.c_str(), lines.c_str()}));
}

int messageBox(wxWindow* parent, const ZR_IniRW* texts, const std::string& text,
               const std::string& title, long style) {
    return showMessageBox(parent, fromUtf8(text), fromUtf8(title), style,
                          {uiText(texts, "Common_String", "Button_OK", "OK"),
                           uiText(texts, "Common_String", "Button_Cancel", "Cancel"),
                           uiText(texts, "Common_String", "String_Yes", "Yes"),
                           uiText(texts, "Common_String", "String_No", "No")});
}

}  // namespace admin
