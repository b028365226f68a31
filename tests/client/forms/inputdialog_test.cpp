// The input dialog: number confirmation accepts only the shown number typed back, with the
// error box and the dialog left open otherwise; text input returns the typed line without
// its trailing blanks; Cancel returns 0 and keeps the value; the texts without and with a
// text table.
#include <wx/msgdlg.h>

#include "client/forms/inputdialog.h"
#include "tests/client/forms/dialog_support.h"

namespace {

using namespace formstest;

// Runs the input dialog modally and drives it from a script, then judges it by what it leaves
// behind. Input only brings inherited controls and the constructor into public reach, so that
// scripts can read and click them. A test sets the dialog's mode, texts and starting value first,
// because showWith blocks until the dialog has ended. The script then checks the live controls and
// ends the dialog. Afterwards the test compares the modal result, m_value and answers.seen(),
// where the dialog itself takes the first entry and an error box a later one.
class Input : public WQorncMyDialogInput {
public:
    using WQorncMyDialogInput::m_buttonCancel;
    using WQorncMyDialogInput::m_buttonOK;
    using WQorncMyDialogInput::m_staticLabel;
    using WQorncMyDialogInput::m_staticPrompt;
    using WQorncMyDialogInput::m_textValue;
    using WQorncMyDialogInput::WQorncMyDialogInput;
};

// Startup comes from DialogTest, whose fatal assertion keeps a test body from running when the
// toolkit does not start.
class InputDialogTest : public DialogTest {};

TEST_F(InputDialogTest, NumberModeAcceptsOnlyTheShownNumber) {
    // What is typed, and whether it confirms: %u reads the number, blanks around and letters
    // after it are ignored; nothing, letters or another number are refused.
    const struct {
        // Only the first N is replaced. With 12345 drawn, "Nabc" is typed as 12345abc and
        // confirms, while "N1" becomes 123451, a different number, and is refused.
        const char* typed;  // "N" stands for the drawn number
        bool confirms;
    } cases[] = {
        {"N", true}, {"  N  ", true}, {"Nabc", true}, {"abc", false},
        {"", false}, {"0", false},    {"N1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        gui::DialogAnswers answers;
        Input dialog(nullptr);
        dialog.m_message = "Shut the server down?";
        bool stayedOpen = false;
        const int result = showWith(answers, &dialog, [&](wxDialog*) {
            // The lower bound also keeps the "0" case a sure mismatch.
            EXPECT_GE(dialog.m_number, 10001u);
            const std::string shown = "  " + std::to_string(dialog.m_number) + "  ";
            EXPECT_EQ(labelOf(dialog.m_staticLabel), shown);
            EXPECT_EQ(labelOf(dialog.m_staticPrompt), "Shut the server down?" + shown);
            EXPECT_EQ(utf8(dialog.m_textValue->GetValue()), "0");
            EXPECT_EQ(utf8(dialog.GetTitle()), "");
            std::string typed = c.typed;
            if (const auto n = typed.find('N'); n != std::string::npos)
                typed.replace(n, 1, std::to_string(dialog.m_number));
            type(dialog.m_textValue, typed);
            click(dialog.m_buttonOK);
            // click() has already run the event loop, so an accepted number has ended the modal
            // state by now.
            stayedOpen = dialog.IsModal();
            // A refused dialog has to be cancelled here, or ShowModal would not return and the
            // case would hang.
            if (stayedOpen) {
                EXPECT_EQ(utf8(dialog.m_textValue->GetValue()), typed);
                click(dialog.m_buttonCancel);
            }
        });
        EXPECT_EQ(result, c.confirms ? 1 : 0);
        EXPECT_EQ(stayedOpen, !c.confirms);
        // The refusal is told in a box of its own, without a parent.
        const std::vector<std::string> box = {"Error | Bad number found, please retry!"};
        // One entry means that only the input dialog appeared. For a refusal that first entry is
        // skipped and the rest must be exactly the one box.
        if (c.confirms)
            EXPECT_TRUE(answers.seen().size() == 1) << answers.seen().back();
        else
            EXPECT_EQ(std::vector<std::string>(answers.seen().begin() + 1, answers.seen().end()),
                      box);
    }
}

TEST_F(InputDialogTest, NumberModeTextsFromTheTable) {
    norvoc::UiTextTable texts;
    // Every slot gets a marker first, so a text taken from the wrong slot shows up as "--" and
    // fails its comparison.
    texts.fill("--");
    texts[norvoc::dialogtext::kMakeNumberSureBody] = "Zahl eingeben:";
    texts[norvoc::dialogtext::kBadNumber] = "Falsche Zahl";
    texts[norvoc::dialogtext::kErrorTitle] = "Fehler";
    texts[norvoc::dialogtext::kButtonOk] = "Gut";
    texts[norvoc::dialogtext::kButtonCancel] = "Nein";
    gui::DialogAnswers answers;
    Input dialog(nullptr);
    // The dialog holds a pointer to the table, which is declared earlier and therefore destroyed
    // after it.
    dialog.m_texts = &texts;
    const int result = showWith(answers, &dialog, [&](wxDialog*) {
        EXPECT_EQ(utf8(dialog.GetTitle()), "Zahl eingeben:");
        EXPECT_EQ(labelOf(dialog.m_staticPrompt),
                  "Zahl eingeben:  " + std::to_string(dialog.m_number) + "  ");
        EXPECT_EQ(labelOf(dialog.m_buttonOK), "Gut");
        EXPECT_EQ(labelOf(dialog.m_buttonCancel), "Nein");
        shoot(&dialog, "input-number");
        click(dialog.m_buttonOK);  // "0" is refused
        EXPECT_TRUE(dialog.IsModal());
        // The same dialog must still accept its number after a refusal.
        type(dialog.m_textValue, std::to_string(dialog.m_number));
        click(dialog.m_buttonOK);
    });
    EXPECT_EQ(result, 1);
    // Fatal, because the next line indexes the second entry.
    ASSERT_EQ(answers.seen().size(), 2u);
    EXPECT_EQ(answers.seen()[1], "Fehler | Falsche Zahl");
}

TEST_F(InputDialogTest, TextModeReturnsTheLineAndCancelKeepsTheValue) {
    {
        gui::DialogAnswers answers;
        Input dialog(nullptr);
        dialog.m_textMode = true;
        dialog.m_value = "old name";
        const int result = showWith(answers, &dialog, [&](wxDialog*) {
            EXPECT_EQ(utf8(dialog.m_textValue->GetValue()), "old name");
            EXPECT_EQ(labelOf(dialog.m_staticPrompt), "Please input :");
            EXPECT_EQ(labelOf(dialog.m_staticLabel), "Please input :");
            shoot(&dialog, "input-text");
            type(dialog.m_textValue, "  new name   ");
            click(dialog.m_buttonOK);
        });
        EXPECT_EQ(result, 1);
        // The two leading blanks stay and the three trailing ones go.
        EXPECT_EQ(dialog.m_value, "  new name");
    }
    {
        norvoc::UiTextTable texts;
        texts.fill("--");
        texts[norvoc::dialogtext::kInputTitle] = "Rename";
        texts[norvoc::dialogtext::kInputBody] = "New name:";
        gui::DialogAnswers answers;
        Input dialog(nullptr);
        dialog.m_textMode = true;
        dialog.m_texts = &texts;
        dialog.m_value = "keep me";
        const int result = showWith(answers, &dialog, [&](wxDialog*) {
            // In text mode the table's title goes to the prompt and its body to the label, whereas
            // without a table both show the same text.
            EXPECT_EQ(labelOf(dialog.m_staticPrompt), "Rename");
            EXPECT_EQ(labelOf(dialog.m_staticLabel), "New name:");
            type(dialog.m_textValue, "typed");
            click(dialog.m_buttonCancel);
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(dialog.m_value, "keep me");
    }
    {
        // The close box ends it without accepting.
        gui::DialogAnswers answers;
        Input dialog(nullptr);
        dialog.m_textMode = true;
        const int result = showWith(answers, &dialog, [&](wxDialog*) {
            // ChangeValue sets the text without sending a text event, and needs neither pointer
            // nor focus.
            dialog.m_textValue->ChangeValue("typed");
            dialog.Close();
        });
        // Any result but the accepting 1 passes here, and m_value must stay empty although the
        // field held text.
        EXPECT_NE(result, 1);
        EXPECT_EQ(dialog.m_value, "");
    }
}

}  // namespace
