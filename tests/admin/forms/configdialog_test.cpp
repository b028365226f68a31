// The configuration dialog's form alone: its ten pages in order, the page it opens on, the
// built-in texts and initial states of its controls, the reserved controls, the masked and
// read-only boxes, its minimum size, and that OK and Cancel do nothing without the editor
// while the close box ends the dialog. Each page is saved as a screenshot.
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/stattext.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "admin/forms/configdialog.h"
#include "tests/support/gui/display.h"
#include "tests/support/gui/toolkit.h"

namespace {

namespace gui = norvo_test::gui;

std::string text(const wxWindow* w) {
    return w->GetLabel().ToStdString(wxConvUTF8);
}

// The form with its members in reach of the test.
class Form : public DialogConfig {
public:
    using DialogConfig::DialogConfig;
    using DialogConfig::m_buttonCancel;
    using DialogConfig::m_buttonOk;
    using DialogConfig::m_notebook;
    using DialogConfig::m_pages;
    using DialogConfig::m_reserved;
    // The controls of the (not reserved) row with the built-in text.
    const ConfigRow& row(const char* builtIn) const {
        const std::span<const configtable::Setting> table = configtable::settings();
        for (std::size_t i = 0; i < table.size(); ++i)
            if (!table[i].isReserved() && std::strcmp(table[i].text, builtIn) == 0)
                return m_rows[i];
        ADD_FAILURE() << "no row " << builtIn;
        static const ConfigRow none;
        return none;
    }
    wxCheckBox* check(const char* builtIn) const { return row(builtIn).check(); }
};

class ConfigFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gui::startToolkit()) << gui::sharedDisplay().error();
        parent_ = new wxFrame(nullptr, wxID_ANY, "config form parent");
        form_ = new Form(parent_);
    }
    void TearDown() override {
        form_->Destroy();
        parent_->Destroy();
        gui::runEvents(50);
    }
    wxFrame* parent_ = nullptr;
    Form* form_ = nullptr;
};

TEST_F(ConfigFormTest, TenPagesOpeningOnTheFirst) {
    ASSERT_EQ(form_->m_notebook->GetPageCount(), 10u);
    const char* titles[] = {"ftp",  "filemap",  "extend", "option", "pools",
                            "http", "firewall", "email",  "backup", "others"};
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(form_->m_notebook->GetPageText(i), titles[i]);
        EXPECT_EQ(form_->m_notebook->GetPage(i), form_->m_pages[i]);
    }
    EXPECT_EQ(form_->m_notebook->GetSelection(), 0);
    EXPECT_EQ(form_->GetTitle(), "Service config");
    // At least 680 x 520; as large as its pages need, but within a 1024 x 768 screen with
    // its frame (its pages scroll when it is made smaller).
    EXPECT_EQ(form_->GetMinSize(), wxSize(680, 520));
    EXPECT_GE(form_->GetSize().x, 680);
    EXPECT_GE(form_->GetSize().y, 520);
    EXPECT_LE(form_->GetSize().x, 984);
    EXPECT_LE(form_->GetSize().y, 728);
}

TEST_F(ConfigFormTest, ControlsStartWithTheirTextsAndStates) {
    EXPECT_EQ(text(form_->check("Enable ipv4 network service")), "Enable ipv4 network service");
    EXPECT_TRUE(form_->check("Enable ipv4 network service")->GetValue());
    EXPECT_TRUE(form_->check("Enable bbs")->GetValue());
    EXPECT_TRUE(form_->check("Login fail as black ip")->GetValue());
    EXPECT_FALSE(form_->check("Enable implicit ssl login mode")->GetValue());
    EXPECT_TRUE(form_->check("Enable smtp tls/ssl")->GetValue());
    EXPECT_TRUE(form_->check("Use ipv6 enum mode first")->GetValue());
    EXPECT_FALSE(form_->check("Enable https ipv4")->GetValue());
    EXPECT_EQ(text(form_->check("No system and hidden files")), "No system and hidden files");
    EXPECT_FALSE(form_->check("No system and hidden files")->IsEnabled());
    EXPECT_EQ(form_->row("TLS/SSL v4:").choice()->GetString(0), "0 enable tls(by client)");
    EXPECT_EQ(form_->row("TLS/SSL v6:").choice()->GetString(0), "0 enable tls(by clinet)");
    EXPECT_EQ(form_->row("TLS/SSL v4:").choice()->GetSelection(), 0);
    ASSERT_EQ(form_->row("Ipv4 accpet net type:").choice()->GetCount(), 4u);
    EXPECT_EQ(form_->row("Ipv4 accpet net type:").choice()->GetString(3), "");
    EXPECT_TRUE(form_->row("Password:").box()->HasFlag(wxTE_PASSWORD));
    EXPECT_TRUE(form_->row("Mail anti-crack key:").box()->HasFlag(wxTE_PASSWORD));
    EXPECT_TRUE(form_->row("Tls cert file password:").box()->HasFlag(wxTE_PASSWORD));
    EXPECT_FALSE(form_->row("Encoded password:").box()->IsEditable());
}

TEST_F(ConfigFormTest, ReservedControlsAreDisabledButOne) {
    // Every reserved label, box and check box is disabled, except the box beside the http
    // page's "Reserved1"; the language's reserved text reaches 40 labels and check boxes.
    int labelsAndChecks = 0, enabled = 0;
    for (wxWindow* w : form_->m_reserved) {
        if (!dynamic_cast<wxTextCtrl*>(w)) ++labelsAndChecks;
        if (w->IsEnabled()) {
            ++enabled;
            EXPECT_EQ(w->GetParent(), form_->m_pages[5]);
        }
    }
    EXPECT_EQ(labelsAndChecks, 40);
    EXPECT_EQ(enabled, 1);
}

TEST_F(ConfigFormTest, WithoutTheEditorOkAndCancelDoNothingAndTheCloseBoxEnds) {
    gui::DialogAnswers answers;
    answers.push([&](wxDialog* d) {
        for (wxButton* b : {form_->m_buttonOk, form_->m_buttonCancel}) {
            wxCommandEvent ev(wxEVT_BUTTON, b->GetId());
            ev.SetEventObject(b);
            b->ProcessWindowEvent(ev);
            gui::runEvents(50);
            EXPECT_TRUE(d->IsModal());
        }
        // At the size the dialog gives itself, every page is whole.
        gui::runEvents(200);
        const std::string out = gui::outputFolder("admin_forms");
        for (std::size_t i = 0; i < 10; ++i) {
            form_->m_notebook->SetSelection(i);
            gui::runEvents(200);
            EXPECT_TRUE(gui::saveWindowPng(
                form_, out + "config-" + std::to_string(i) + "-" +
                           form_->m_notebook->GetPageText(i).ToStdString() + ".png"));
            for (const std::string& p : gui::layoutProblems(form_->m_pages[i]))
                ADD_FAILURE() << form_->m_notebook->GetPageText(i) << ": " << p;
        }
        d->Close();
    });
    EXPECT_EQ(form_->ShowModal(), wxID_CANCEL);
    EXPECT_EQ(answers.pending(), 0u);
}

}  // namespace
