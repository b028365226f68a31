#include "admin/forms/configdialog.h"

#include <wx/display.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>

#include <algorithm>
#include <span>

namespace {

using configtable::Piece;
using configtable::Setting;

// Builds one notebook page by the rules every page follows: a horizontal page sizer of
// vertical columns; labelled rows whose label and input share the width; check-box groups;
// labels that never wrap; reserved controls disabled.
class PageBuilder {
public:
    PageBuilder(wxNotebook* notebook, std::vector<wxWindow*>& reserved,
                std::vector<std::vector<wxStaticText*>>& rowLabels,
                std::vector<wxTextCtrl*>& pathBoxes)
        : notebook_(notebook), reserved_(reserved), rowLabels_(rowLabels), pathBoxes_(pathBoxes) {
        // A page scrolls where the dialog is made smaller than the page needs.
        panel = new wxScrolledWindow(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                     wxTAB_TRAVERSAL | wxHSCROLL | wxVSCROLL);
        panel->SetScrollRate(10, 10);
        page_ = new wxBoxSizer(wxHORIZONTAL);
    }

    // The controls of one row of the table, placed on the page.
    ConfigRow add(const Setting& s) {
        ConfigRow r;
        switch (s.piece) {
        case Piece::kColumn: column(s.expand ? wxEXPAND : 0); break;
        case Piece::kSpacer: spacer(s.width, s.spacerProportion, s.border); break;
        case Piece::kGroup:
            group_ = new wxBoxSizer(wxVERTICAL);
            column_->Add(group_, 0, wxEXPAND, 5);
            break;
        case Piece::kFiller: column_->Add(new wxBoxSizer(wxVERTICAL), 1, wxEXPAND, 5); break;
        case Piece::kHeading: {
            wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
            r.label = label(s.text);
            row->Add(r.label, 1, wxALL, 5);
            column_->Add(row, 0, wxEXPAND, 5);
            break;
        }
        case Piece::kCheck:
        case Piece::kReservedCheck: r.input = check(s); break;
        case Piece::kBox:
        case Piece::kReservedBox: r = box(s); break;
        case Piece::kChoice: r = choice(s); break;
        }
        return r;
    }

    void finish(const char* title, bool select) {
        for (auto& [sizer, labels] : columns_) {
            if (wxSizerItem* item = page_->GetItem(sizer))
                item->SetProportion(labels.empty() ? 0 : 1);
            if (!labels.empty()) rowLabels_.push_back(labels);
        }
        panel->SetSizer(page_);
        panel->Layout();
        page_->Fit(panel);
        notebook_->AddPage(panel, title, select);
    }

    wxScrolledWindow* panel;

private:
    // A column of rows or check boxes. Columns with rows share the spare width; the others
    // keep their own.
    void column(int flags) {
        column_ = new wxBoxSizer(wxVERTICAL);
        group_ = nullptr;
        page_->Add(column_, 1, flags, 5);
        columns_.push_back({column_, {}});
    }
    // A spacer column: one spacer of the width, added with the proportion.
    void spacer(int width, int proportion, int border) {
        wxBoxSizer* c = new wxBoxSizer(wxVERTICAL);
        c->Add(width, 0, proportion, wxEXPAND, 5);
        page_->Add(c, 0, wxEXPAND, border);
        group_ = nullptr;
    }
    // A check box goes into the column's group, where it has one, else into the column.
    wxCheckBox* check(const Setting& s) {
        wxCheckBox* c = new wxCheckBox(panel, wxID_ANY, wxString::FromUTF8(s.text),
                                       wxDefaultPosition, wxDefaultSize, 0);
        if (s.ticked) c->SetValue(true);
        if (group_)
            group_->Add(c, 1, s.wide ? wxALL | wxEXPAND : wxALL, 5);
        else
            column_->Add(c, 0, wxALL, 5);
        if (s.builtDisabled || s.isReserved()) c->Enable(false);
        if (s.isReserved()) reserved_.push_back(c);
        return c;
    }
    wxStaticText* label(const char* text) {
        wxStaticText* l = new wxStaticText(panel, wxID_ANY, wxString::FromUTF8(text),
                                           wxDefaultPosition, wxDefaultSize, 0);
        l->Wrap(-1);
        return l;
    }
    // A labelled text box, with a button when the row browses; a reserved one disabled (its
    // box stays enabled when the row says so).
    ConfigRow box(const Setting& s) {
        ConfigRow r;
        r.label = label(s.text);
        r.input = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                 s.style);
        if (s.button)
            r.button = new wxButton(panel, wxID_ANY, s.button, wxDefaultPosition, wxDefaultSize, 0);
        place(r, s.proportion);
        if (s.isReserved()) {
            r.label->Enable(false);
            reserved_.push_back(r.label);
            if (!s.boxEnabled) r.input->Enable(false);
            reserved_.push_back(r.input);
        }
        return r;
    }
    ConfigRow choice(const Setting& s) {
        ConfigRow r;
        r.label = label(s.text);
        wxArrayString choices;
        for (std::size_t i = 0; i < s.itemCount; ++i) choices.Add(wxString::FromUTF8(s.items[i]));
        wxChoice* c = new wxChoice(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, choices, 0);
        c->SetSelection(0);
        r.input = c;
        place(r, 0);
        return r;
    }
    // The label keeps its width (the dialog gives the labels of a column one width, so that
    // the inputs line up); the input takes the rest. A box with a button holds a path.
    void place(const ConfigRow& r, int proportion) {
        wxBoxSizer* s = new wxBoxSizer(wxHORIZONTAL);
        s->Add(r.label, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
        if (r.button) pathBoxes_.push_back(static_cast<wxTextCtrl*>(r.input));
        s->Add(r.input, 1, wxALL, 5);
        if (r.button) s->Add(r.button, 0, wxALL, 5);
        column_->Add(s, proportion, wxEXPAND, 5);
        columns_.back().second.push_back(r.label);
    }

    wxNotebook* notebook_;
    std::vector<wxWindow*>& reserved_;
    std::vector<std::vector<wxStaticText*>>& rowLabels_;
    std::vector<wxTextCtrl*>& pathBoxes_;
    wxBoxSizer* page_;
    wxBoxSizer* column_ = nullptr;
    wxBoxSizer* group_ = nullptr;
    std::vector<std::pair<wxSizer*, std::vector<wxStaticText*>>> columns_;
};

}  // namespace

DialogConfig::DialogConfig(wxWindow* parent, wxWindowID id, const wxString& title,
                           const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    SetSizeHints(wxSize(680, 520), wxDefaultSize);
    wxBoxSizer* outer = new wxBoxSizer(wxVERTICAL);
    outer->SetMinSize(wxSize(650, 500));
    wxBoxSizer* inner = new wxBoxSizer(wxVERTICAL);
    inner->SetMinSize(wxSize(650, 500));
    wxBoxSizer* bookSizer = new wxBoxSizer(wxVERTICAL);
    bookSizer->SetMinSize(wxSize(640, 480));
    m_notebook = new wxNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0);
    m_notebook->SetMinSize(wxSize(640, 480));
    buildPages();
    bookSizer->Add(m_notebook, 1, wxALL | wxEXPAND, 5);
    inner->Add(bookSizer, 1, wxEXPAND, 5);
    wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_buttonOk = new wxButton(this, wxID_ANY, "OK", wxDefaultPosition, wxDefaultSize, 0);
    m_buttonCancel = new wxButton(this, wxID_ANY, "Cancel", wxDefaultPosition, wxDefaultSize, 0);
    buttons->Add(m_buttonOk, 0, wxALL, 5);
    buttons->Add(m_buttonCancel, 0, wxALL, 5);
    // Escape presses Cancel (the dialog has no button of the stock cancel id to find).
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& key) {
        if (key.GetKeyCode() != WXK_ESCAPE) {
            key.Skip();
            return;
        }
        wxCommandEvent press(wxEVT_BUTTON, m_buttonCancel->GetId());
        press.SetEventObject(m_buttonCancel);
        m_buttonCancel->ProcessWindowEvent(press);
    });
    inner->Add(buttons, 0, wxEXPAND, 5);
    outer->Add(inner, 1, wxEXPAND, 5);
    SetSizer(outer);
    fitPages();
    Centre(wxBOTH);
    wire(true);
}

void DialogConfig::buildPages() {
    const std::span<const Setting> table = configtable::settings();
    m_rows.reserve(table.size());
    std::size_t at = 0;
    for (int page = 0; page < kPageCount; ++page) {
        PageBuilder p(m_notebook, m_reserved, m_rowLabels, m_pathBoxes);
        for (; at < table.size() && table[at].page == page; ++at)
            m_rows.push_back(p.add(table[at]));
        p.finish(configtable::kPages[page].text, page == configtable::kOpeningPage);
        m_pages[page] = p.panel;
    }
}

void DialogConfig::enableBySwitches() {
    const std::span<const Setting> table = configtable::settings();
    auto ticked = [&](configtable::Switch which) {
        if (which == configtable::Switch::kNever) return false;
        for (std::size_t i = 0; i < table.size(); ++i)
            if (table[i].switches == which) return m_rows[i].check()->GetValue();
        return true;
    };
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].enabledBy == configtable::Switch::kNone) continue;
        const bool on = ticked(table[i].enabledBy);
        m_rows[i].input->Enable(on);
        if (m_rows[i].button) m_rows[i].button->Enable(on);
    }
}

std::size_t DialogConfig::browseRow(const wxCommandEvent& event) const {
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].button != nullptr && m_rows[i].button == event.GetEventObject()) return i;
    return m_rows.size();
}

DialogConfig::~DialogConfig() {
    wire(false);
}

void DialogConfig::fitPages() {
    for (const std::vector<wxStaticText*>& labels : m_rowLabels) {
        int widest = 0;
        for (wxStaticText* l : labels) {
            l->SetMinSize(wxDefaultSize);
            l->InvalidateBestSize();
            widest = std::max(widest, l->GetBestSize().x);
        }
        for (wxStaticText* l : labels) l->SetMinSize(wxSize(widest, -1));
    }
    // A path box shows its whole path (and at least kPathChars characters).
    for (wxTextCtrl* box : m_pathBoxes) {
        box->SetMinSize(wxDefaultSize);
        const int chars = box->GetTextExtent(wxString('n', kPathChars)).x;
        const int text = box->GetTextExtent(box->GetValue() + "nn").x;
        box->SetMinSize(wxSize(std::max({chars, text, box->GetBestSize().x}), -1));
    }
    // The size the largest page needs, within the screen and 1024 x 768; the dialog may be
    // made smaller down to its minimum, and its pages then scroll.
    wxSize pageNeeds(0, 0);
    for (wxPanel* page : m_pages) pageNeeds.IncTo(page->GetSizer()->GetMinSize());
    m_notebook->SetMinSize(m_notebook->CalcSizeFromPage(pageNeeds));
    InvalidateBestSize();
    wxSize wanted = GetBestSize();
    m_notebook->SetMinSize(wxSize(kBookMinWidth, kBookMinHeight));
    InvalidateBestSize();
    wxSize limit(kScreenFitWidth, kScreenFitHeight);
    limit.DecTo(wxDisplay(this).GetClientArea().GetSize());
    // The window frame lies outside the size set here.
    limit.DecBy(kFrameAllowance);
    wanted.DecTo(limit);
    const wxSize minimum(kMinWidth, kMinHeight);
    wanted.IncTo(minimum);
    SetSizeHints(minimum, wxDefaultSize);
    SetSize(wanted);
    Layout();
    for (wxPanel* page : m_pages) page->Layout();
}

void DialogConfig::wire(bool connect) {
    // The first two on the dialog and the notebook, then the switches, the path buttons and
    // the read-only box of the rows, then OK and Cancel, the dialog being the sink of each.
    if (connect) {
        Connect(wxEVT_INIT_DIALOG, wxInitDialogEventHandler(DialogConfig::OnDialogInit));
        m_notebook->Connect(wxEVT_NOTEBOOK_PAGE_CHANGED,
                            wxBookCtrlEventHandler(DialogConfig::OnNotebookPageChanged), nullptr,
                            this);
    } else {
        Disconnect(wxEVT_INIT_DIALOG, wxInitDialogEventHandler(DialogConfig::OnDialogInit));
        m_notebook->Disconnect(wxEVT_NOTEBOOK_PAGE_CHANGED,
                               wxBookCtrlEventHandler(DialogConfig::OnNotebookPageChanged), nullptr,
                               this);
    }
    struct Command {
        wxWindow* source;
        wxEventType type;
        wxObjectEventFunction handler;
    };
    std::vector<Command> commands;
    const std::span<const Setting> table = configtable::settings();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const ConfigRow& r = m_rows[i];
        if (table[i].switches != configtable::Switch::kNone)
            commands.push_back(
                {r.input, wxEVT_CHECKBOX, wxCommandEventHandler(DialogConfig::OnSwitchCheck)});
        if (r.button)
            commands.push_back(
                {r.button, wxEVT_BUTTON, wxCommandEventHandler(DialogConfig::OnBrowseClick)});
        if (table[i].style & wxTE_READONLY)
            commands.push_back({r.input, wxEVT_LEFT_DCLICK,
                                wxMouseEventHandler(DialogConfig::OnReadOnlyBoxLeftDClick)});
    }
    commands.push_back({m_buttonOk, wxEVT_BUTTON, wxCommandEventHandler(DialogConfig::OnOkClick)});
    commands.push_back(
        {m_buttonCancel, wxEVT_BUTTON, wxCommandEventHandler(DialogConfig::OnCancelClick)});
    for (const Command& c : commands) {
        if (connect)
            c.source->Connect(c.type, c.handler, nullptr, this);
        else
            c.source->Disconnect(c.type, c.handler, nullptr, this);
    }
}
