// The English and Chinese language files that the build puts into config/ beside NorvoC: each
// holds a text for everything the window, its menus, its pop-ups and the settings dialog read
// from a language file, and its texts name the program and say what the options do.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/stattext.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "client/mainwindow/language.h"
#include "tests/client/mainwindow/client_fixture.h"
#include "tests/support/service_sandbox.h"

namespace {

using namespace clienttest;

constexpr char kMark[] = "~";

// A shipped file, the Langset.ini choice that selects it, and what it names.
struct Shipped {
    const char* file;
    int choice;
    const char* title;     // the window's title
    const char* reserved;  // the word of the fields that stand for no option
    const char* buttons;   // a message box's OK, Yes and No
};
const Shipped kShipped[] = {
    {"NorvoLangEn.ini", norvoc::kLanguageEnglish, "NorvoC v1.60 [1076]", "Reserved", "OK|Yes|No"},
    {"NorvoLang.ini", norvoc::kLanguageChinese,
     "NorvoC \xe5\xae\xa2\xe6\x88\xb7\xe7\xab\xaf v1.60 [1076]", "\xe4\xbf\x9d\xe7\x95\x99",
     "\xe7\xa1\xae\xe5\xae\x9a|\xe6\x98\xaf|\xe5\x90\xa6"},
};

// The file with every value marked, so that a text taken from it shows the mark.
std::string marked(const std::string& text) {
    std::istringstream in(text);
    std::string out, l;
    while (std::getline(in, l)) {
        const size_t eq = l.find('=');
        if (!l.empty() && l[0] != ';' && l[0] != '[' && eq != std::string::npos)
            l.insert(eq + 1, kMark);
        out += l + "\r\n";
    }
    return out;
}

bool isMarked(const std::string& s) {
    return s.rfind(kMark, 0) == 0;
}

// The labels of the shown labels, boxes and buttons below a window.
void labelsOf(wxWindow* w, std::vector<std::pair<wxWindow*, std::string>>& out) {
    for (wxWindow* c : w->GetChildren()) {
        if (c->IsTopLevel()) continue;  // the window's dialogs, built apart
        if (dynamic_cast<wxStaticText*>(c) || dynamic_cast<wxCheckBox*>(c) ||
            dynamic_cast<wxButton*>(c))
            out.emplace_back(c, utf8(c->GetLabel()));
        labelsOf(c, out);
    }
}

void itemsOf(wxMenu* menu, std::vector<std::string>& out) {
    for (wxMenuItem* item : menu->GetMenuItems()) {
        if (item->IsSeparator()) continue;
        out.push_back(utf8(item->GetItemLabelText()));
        if (item->GetSubMenu() != nullptr) itemsOf(item->GetSubMenu(), out);
    }
}

std::vector<std::string> columnsOf(wxListCtrl* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->GetColumnCount(); ++i) {
        wxListItem col;
        col.SetMask(wxLIST_MASK_TEXT);
        list->GetColumn(i, col);
        out.push_back(utf8(col.GetText()));
    }
    return out;
}

class ShippedTextsTest : public ClientFrameTest, public ::testing::WithParamInterface<Shipped> {
protected:
    std::string shippedFile() const {
        return norvo_test::norvoBuildDir() + "/config/" + GetParam().file;
    }
    std::string shipped() const { return norvo_test::readBytes(shippedFile()); }
    // Puts text in config/ as the shipped file and chooses its language.
    bool install(const std::string& text) const {
        return writeConfig("Langset.ini", "[Language_set]\r\nDefault_language=" +
                                              std::to_string(GetParam().choice) + "\r\n") &&
               writeConfig(GetParam().file, text);
    }
    std::string shotName(const char* what) const {
        return std::string(what) + "-" + std::to_string(GetParam().choice) + ".png";
    }
    // Runs the settings dialog from the menu and hands its labels to look.
    void inConfigDialog(const std::function<void(wxDialog*)>& look) {
        gui::DialogAnswers answers;
        answers.push([&](wxDialog* d) {
            look(d);
            d->EndModal(0);
        });
        menu(norvoc::kIdMenuConfig);
        EXPECT_EQ(answers.seen().size(), 1u);
    }
};

// With every value of the shipped file marked, every text that the window reads from a
// language file shows the mark: a key the file lacks would leave a built-in text unmarked.
TEST_P(ShippedTextsTest, TheFileHoldsEveryTextTheClientReads) {
    const std::string text = shipped();
    ASSERT_FALSE(text.empty()) << shippedFile();
    ASSERT_TRUE(install(marked(text)));
    TestFrame* f = open();
    ASSERT_EQ(f->languagePath(), prog_ + "/config/" + GetParam().file);
    EXPECT_TRUE(isMarked(utf8(f->GetTitle()))) << utf8(f->GetTitle());
    std::vector<std::pair<wxWindow*, std::string>> labels;
    labelsOf(f, labels);
    ASSERT_GT(labels.size(), 10u);
    for (const auto& [control, label] : labels) {
        // The remote folder line is the caption and the folder.
        if (control == f->m_staticRemoteDir) {
            EXPECT_TRUE(isMarked(f->remoteDirCaption())) << f->remoteDirCaption();
            continue;
        }
        EXPECT_TRUE(isMarked(label)) << "window: " << label;
    }
    std::vector<std::string> texts = {utf8(f->menuBar()->GetMenuLabelText(0))};
    itemsOf(f->systemMenu(), texts);
    for (wxMenu* popup : {f->localPopup(), f->taskPopup(), f->threadPopup()}) itemsOf(popup, texts);
    // Every item of the remote pop-up, across the versions and modes that choose them.
    for (const auto& [version, backup] :
         {std::pair{500u, true}, std::pair{500u, false}, std::pair{350u, true}}) {
        f->MainFrame_BuildRemotePopup(version, backup);
        itemsOf(f->remotePopup(), texts);
    }
    for (wxListCtrl* list : {f->localList(), f->remoteList(), f->taskList(), f->threadList()})
        for (const std::string& c : columnsOf(list)) texts.push_back(c);
    for (unsigned i = 0; i < f->taskCategory()->GetCount(); ++i)
        texts.push_back(utf8(f->taskCategory()->GetString(i)));
    for (const auto& row : norvoc::kUiTextRows)
        texts.push_back(f->uiTexts()[static_cast<size_t>(row.index)]);
    for (const std::string& name : f->transferTypeNames()) texts.push_back(name);
    for (const std::string& t : texts) EXPECT_TRUE(isMarked(t)) << t;
    inConfigDialog([](wxDialog* d) {
        EXPECT_TRUE(isMarked(utf8(d->GetTitle()))) << utf8(d->GetTitle());
        std::vector<std::pair<wxWindow*, std::string>> dialogLabels;
        labelsOf(d, dialogLabels);
        ASSERT_GT(dialogLabels.size(), 30u);
        for (const auto& [control, label] : dialogLabels)
            EXPECT_TRUE(isMarked(label)) << "settings: " << label;
    });
}

// The shipped texts themselves: the program's name in the title, the real options of the
// settings dialog named by what they do.
TEST_P(ShippedTextsTest, TheWindowAndTheSettingsShowNoPlaceholders) {
    ASSERT_TRUE(install(shipped()));
    TestFrame* f = open();
    EXPECT_EQ(utf8(f->GetTitle()), GetParam().title);
    shot(shotName("shipped-texts"));
    const std::string reserved = GetParam().reserved;
    const std::string settingsShot =
        gui::outputFolder("client_mainwindow") + shotName("shipped-settings");
    inConfigDialog([&](wxDialog* d) {
        std::vector<std::pair<wxWindow*, std::string>> labels;
        labelsOf(d, labels);
        for (const auto& [control, label] : labels) {
            // Only the fields that stand for no option at all, and are disabled, say so.
            if (control->IsEnabled()) {
                EXPECT_EQ(label.find(reserved), std::string::npos) << label;
            }
            EXPECT_EQ(label.find('!'), std::string::npos) << label;
        }
        gui::saveWindowPng(static_cast<wxTopLevelWindow*>(d), settingsShot);
    });
}

// The toolkit's own button words follow the system locale, which need not be the window's
// language: every message box the window and its dialogs open takes its buttons from the file.
TEST_P(ShippedTextsTest, MessageBoxButtonsSpeakTheFilesLanguage) {
    ASSERT_TRUE(install(shipped()));
    TestFrame* f = open();
    gui::DialogAnswers answers;
    // A question (Yes, No), and the refusal of a number typed wrong (OK).
    answers.push(wxID_NO);
    EXPECT_FALSE(f->MainFrame_Confirm(nullptr));
    answers.push([&](wxDialog* d) {
        answers.push(wxID_OK);
        typeAndOk("not the number")(d);
        d->EndModal(0);
    });
    EXPECT_FALSE(f->MainFrame_ConfirmNumber("Delete everything?"));
    // A connect that fails (nothing listens on the port) says so in a box with OK.
    const uint16_t port = norvo_test::freeLoopbackPort();
    f->m_textAddress->ChangeValue("127.0.0.1");
    f->m_textPort->ChangeValue(std::to_string(port));
    answers.push(wxID_OK);
    wxCommandEvent ev(wxEVT_BUTTON, f->m_buttonConnect->GetId());
    ev.SetEventObject(f->m_buttonConnect);
    f->m_buttonConnect->ProcessWindowEvent(ev);
    gui::runEventsUntil([&] { return answers.seen().size() >= 4; }, 30000);
    ASSERT_EQ(answers.seen().size(), 4u) << ::testing::PrintToString(answers.seen());
    EXPECT_EQ(answers.buttons()[0], GetParam().buttons) << answers.seen()[0];
    EXPECT_EQ(answers.buttons()[2], GetParam().buttons) << answers.seen()[2];
    EXPECT_EQ(answers.buttons()[3], GetParam().buttons) << answers.seen()[3];
    EXPECT_EQ(answers.pending(), 0u);

    // The question as the user sees it, under a window manager that gives it the focus;
    // Escape leaves it.
    gui::WindowManager wm(gui::sharedDisplay().name());
    ASSERT_TRUE(wm.ok());
    const std::string path = gui::outputFolder("client_mainwindow") + shotName("question");
    bool saved = false;
    answers.push([&](wxDialog* box) {
        const std::string& display = gui::sharedDisplay().name();
        gui::WindowInfo w;
        EXPECT_TRUE(gui::findWindow(display, utf8(box->GetTitle()), 5000, w));
        gui::runEvents(500);
        saved = gui::saveScreenPng(display, path);
        gui::focusWindow(display, w.id);
        gui::runEvents(300);
        gui::xdotool(display, {"key", "Escape"});
    });
    EXPECT_FALSE(f->MainFrame_Confirm(nullptr));
    EXPECT_TRUE(saved) << path;
}

// The question about a changed certificate and the status line after a disconnect are the
// file's: with every value marked, each paragraph, the title and both buttons show the mark.
TEST_P(ShippedTextsTest, TheCertificateQuestionAndTheDisconnectSpeakTheFilesLanguage) {
    ASSERT_TRUE(install(marked(shipped())));
    TestFrame* f = open();
    const std::string pinned(64, 'a'), shown(64, 'b');
    gui::DialogAnswers answers;
    std::string title, text;
    std::vector<std::string> buttons;
    answers.push([&](wxDialog* d) {
        title = utf8(d->GetTitle());
        for (wxWindow* w : d->GetChildren()) {
            if (auto* t = dynamic_cast<wxStaticText*>(w)) text += utf8(t->GetLabel());
            if (auto* b = dynamic_cast<wxButton*>(w)) buttons.push_back(utf8(b->GetLabel()));
        }
        d->EndModal(wxID_NO);
    });
    EXPECT_FALSE(f->MainFrame_TrustChangedCertificate(pinned, shown));
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_TRUE(isMarked(title)) << title;
    ASSERT_EQ(buttons.size(), 2u);
    for (const std::string& b : buttons) EXPECT_TRUE(isMarked(b)) << b;
    // Five paragraphs, each from the file, with both fingerprints between them.
    size_t marks = 0;
    for (size_t at = text.find(kMark); at != std::string::npos; at = text.find(kMark, at + 1))
        ++marks;
    EXPECT_EQ(marks, 5u) << text;
    EXPECT_NE(text.find(pinned), std::string::npos) << text;
    EXPECT_NE(text.find(shown), std::string::npos) << text;

    f->MainFrame_Disconnect("the reason");
    const std::string status = utf8(f->GetStatusBar()->GetStatusText());
    EXPECT_TRUE(isMarked(status)) << status;
    EXPECT_NE(status.find(": the reason"), std::string::npos) << status;
}

// A connect refused for its empty settings fails in the file's words: the log line's lead-in
// and the reason come from it.
TEST_P(ShippedTextsTest, AFailedConnectSaysWhyInTheFilesLanguage) {
    ASSERT_TRUE(install(marked(shipped())));
    TestFrame* f = open();
    f->m_textAddress->ChangeValue("");
    EXPECT_EQ(f->MainFrame_Connect(), window_result::kConnectEmptySettings);
    std::string failed;
    std::vector<std::string> lines;
    for (unsigned i = 0; i < f->logList()->GetCount(); ++i) {
        lines.push_back(utf8(f->logList()->GetString(i)));
        if (lines.back().find("(-103)") != std::string::npos) failed = lines.back();
    }
    ASSERT_FALSE(failed.empty()) << ::testing::PrintToString(lines);
    EXPECT_TRUE(isMarked(failed)) << failed;
    size_t marks = 0;
    for (size_t at = failed.find(kMark); at != std::string::npos; at = failed.find(kMark, at + 1))
        ++marks;
    EXPECT_EQ(marks, 2u) << failed;
}

INSTANTIATE_TEST_SUITE_P(Files, ShippedTextsTest, ::testing::ValuesIn(kShipped),
                         [](const ::testing::TestParamInfo<Shipped>& test) {
                             return test.param.choice == norvoc::kLanguageChinese ? "Chinese"
                                                                                  : "English";
                         });

}  // namespace
