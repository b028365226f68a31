// The folder and file selection dialogs: texts from the caller, the path given and the path
// chosen, the file dialog's refusal of a file that cannot be run, and its read-only field.
#include <wx/filepicker.h>
#include <wx/frame.h>

#include <sys/stat.h>

#include <fstream>

#include "client/forms/selectdialogs.h"
#include "tests/client/forms/dialog_support.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace formstest;

// Runs the folder and file selection dialogs modally and checks what the caller gets back. The two
// subclasses make the base's controls public, so a test can read labels and press buttons. A test
// fills the dialog's text and path fields, then passes showWith a lambda that acts as the user
// while the dialog is open. Choices go through choose(), and the outcome is read from the result,
// 1 for OK and 0 for Cancel, together with m_path.
class SelectDir : public WQorncMyDialogSelectDir {
public:
    using WQorncMyDialogSelectDir::m_buttonCancel;
    using WQorncMyDialogSelectDir::m_buttonOK;
    using WQorncMyDialogSelectDir::m_dirPicker;
    using WQorncMyDialogSelectDir::m_staticLabel;
    using WQorncMyDialogSelectDir::m_staticTitle;
    using WQorncMyDialogSelectDir::WQorncMyDialogSelectDir;
};

class SelectFile : public WQorncMyDialogSelectFile {
public:
    using WQorncMyDialogSelectFile::m_buttonCancel;
    using WQorncMyDialogSelectFile::m_buttonOK;
    using WQorncMyDialogSelectFile::m_filePicker;
    using WQorncMyDialogSelectFile::m_staticLabel;
    using WQorncMyDialogSelectFile::m_staticTitle;
};

// The picker reports a choice as it does after its browse button.
template <typename Picker>
void choose(Picker* picker, wxEventType type, const std::string& path) {
    // SetPath changes the control without sending a changed event, so the event is built and
    // dispatched by hand below. ProcessEvent runs the handlers before it returns, so the caller
    // can read the dialog's m_path right after choose().
    picker->SetPath(wxString::FromUTF8(path));
    wxFileDirPickerEvent changed(type, picker, picker->GetId(), wxString::FromUTF8(path));
    picker->GetEventHandler()->ProcessEvent(changed);
    gui::runEvents(50);
}

class SelectDialogTest : public DialogTest {
protected:
    // GoogleTest builds a new fixture object for each test, so no test sees the files of another.
    norvo_test::TempFolder tmp_{"norvo-forms-select"};
};

TEST_F(SelectDialogTest, FolderGivenChosenAndCancelled) {
    const std::string given = tmp_.path().string();
    const std::string other = tmp_.file("other");
    // The picker is created with wxDIRP_DIR_MUST_EXIST, so the folder has to be there before it is
    // chosen.
    std::filesystem::create_directory(other);
    // Declared outside the blocks so that it outlives the dialogs: a wxWidgets parent deletes the
    // children it still has, and these live on the stack.
    wxFrame parent(nullptr, wxID_ANY, "select parent");
    {
        gui::DialogAnswers answers;
        SelectDir dialog(&parent);
        EXPECT_EQ(dialog.GetParent(), &parent);
        EXPECT_TRUE(dialog.m_dirPicker->HasFlag(wxDIRP_DIR_MUST_EXIST));
        dialog.m_path = given;
        dialog.m_title = "Ordner";
        dialog.m_label = "Bitte Ordner waehlen";
        dialog.m_okText = "Gut";
        const int result = showWith(answers, &dialog, [&](wxDialog*) {
            EXPECT_EQ(utf8(dialog.GetTitle()), "Ordner");
            EXPECT_EQ(labelOf(dialog.m_staticTitle), "Ordner");
            EXPECT_EQ(labelOf(dialog.m_staticLabel), "Bitte Ordner waehlen");
            EXPECT_EQ(labelOf(dialog.m_buttonOK), "Gut");
            EXPECT_EQ(labelOf(dialog.m_buttonCancel), "Cancel");  // an empty text keeps the form's
            EXPECT_EQ(utf8(dialog.m_dirPicker->GetPath()), given);
            shoot(&dialog, "select-folder");
            click(dialog.m_buttonOK);
        });
        EXPECT_EQ(result, 1);
        // OK without a new choice hands back the path the caller put in.
        EXPECT_EQ(dialog.m_path, given);
    }
    {
        gui::DialogAnswers answers;
        SelectDir dialog(&parent);
        dialog.m_path = given;
        const int result = showWith(answers, &dialog, [&](wxDialog*) {
            EXPECT_EQ(utf8(dialog.GetTitle()), "Select Folder");
            choose(dialog.m_dirPicker, wxEVT_DIRPICKER_CHANGED, other);
            click(dialog.m_buttonOK);
        });
        EXPECT_EQ(result, 1);
        // The choice replaces the given path, which differs from it, so a dialog that ignored the
        // event would fail here.
        EXPECT_EQ(dialog.m_path, other);
    }
    {
        gui::DialogAnswers answers;
        SelectDir dialog(&parent);
        const int result =
            showWith(answers, &dialog, [&](wxDialog*) { click(dialog.m_buttonCancel); });
        EXPECT_EQ(result, 0);
    }
}

TEST_F(SelectDialogTest, FileMustBeRunnableAndARefusalKeepsNothing) {
    const std::string tool = tmp_.file("tool");
    const std::string text = tmp_.file("notes.txt");
    // The temporary stream closes at the end of the statement, so the file exists when chmod sets
    // its mode: 0755 lets it be run, 0644 does not.
    std::ofstream(tool) << "#!/bin/sh\n";
    std::ofstream(text) << "notes\n";
    ::chmod(tool.c_str(), 0755);
    ::chmod(text.c_str(), 0644);

    gui::DialogAnswers answers;
    SelectFile dialog;
    EXPECT_EQ(dialog.GetParent(), nullptr);
    EXPECT_TRUE(dialog.m_filePicker->HasFlag(wxFLP_FILE_MUST_EXIST));
    dialog.m_okText = "O K";
    dialog.m_cancelText = "Cancel";
    // Snapshots taken while the dialog is open, since m_path at the end shows just the last state.
    std::vector<std::string> paths;
    const int result = showWith(answers, &dialog, [&](wxDialog*) {
        EXPECT_EQ(utf8(dialog.GetTitle()), "Select a file");
        EXPECT_EQ(labelOf(dialog.m_staticLabel), "Please select a file :");
        // GetTextCtrl gives null for a picker without a text field, so this check guards the next
        // line.
        ASSERT_NE(dialog.m_filePicker->GetTextCtrl(), nullptr);
        EXPECT_FALSE(dialog.m_filePicker->GetTextCtrl()->IsEditable());
        shoot(&dialog, "select-file");
        choose(dialog.m_filePicker, wxEVT_FILEPICKER_CHANGED, tool);
        paths.push_back(dialog.m_path);
        choose(dialog.m_filePicker, wxEVT_FILEPICKER_CHANGED, text);
        paths.push_back(dialog.m_path);
        paths.push_back(utf8(dialog.m_filePicker->GetPath()));
        click(dialog.m_buttonOK);
    });
    EXPECT_EQ(result, 1);
    // The first choice is taken. The refused second one empties both m_path and the picker, so the
    // earlier tool is not kept as a fallback.
    EXPECT_EQ(paths, (std::vector<std::string>{tool, "", ""}));
    // OK still ends with 1 after a refusal, so a result of 1 does not by itself mean that a file
    // was chosen.
    EXPECT_EQ(dialog.m_path, "");
    // The exact count also shows that choosing the runnable file raised no message; the size is
    // asserted first because index 1 is read next.
    ASSERT_EQ(answers.seen().size(), 2u);
    EXPECT_EQ(answers.seen()[1], "Message | Bad file");
}

TEST_F(SelectDialogTest, FileDialogCancelAndTheCallersTexts) {
    gui::DialogAnswers answers;
    SelectFile dialog;
    dialog.m_title = "Programm";
    dialog.m_label = "Bitte waehlen:";
    dialog.m_okText = "Gut";
    dialog.m_cancelText = "Nein";
    dialog.m_browseText = "Durchsuchen";
    const int result = showWith(answers, &dialog, [&](wxDialog*) {
        EXPECT_EQ(utf8(dialog.GetTitle()), "Programm");
        EXPECT_EQ(labelOf(dialog.m_staticTitle), "Programm");
        EXPECT_EQ(labelOf(dialog.m_staticLabel), "Bitte waehlen:");
        EXPECT_EQ(labelOf(dialog.m_buttonOK), "Gut");
        EXPECT_EQ(labelOf(dialog.m_buttonCancel), "Nein");
        // The browse control comes back as a base class pointer; the cast gives null if it is no
        // wxButton.
        auto* browse = dynamic_cast<wxButton*>(dialog.m_filePicker->GetPickerCtrl());
        ASSERT_NE(browse, nullptr);
        EXPECT_EQ(labelOf(browse), "Durchsuchen");
        click(dialog.m_buttonCancel);
    });
    EXPECT_EQ(result, 0);
}

}  // namespace
