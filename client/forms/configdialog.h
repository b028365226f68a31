// WQorncMyDialogConfig: the settings dialog. It shows the options record in the form's
// controls, puts the current language's labels on them and, on "O K" only, writes the
// controls back into the record (the main window saves it). It never writes a file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "client/forms/configform.h"
#include "client/forms/uitexts.h"

class ZRC_ConfigClass;

class WQorncMyDialogConfig : public MyDialogConfig {
public:
    using MyDialogConfig::MyDialogConfig;

    std::string m_langPath;                        // the language file the main window uses
    ZRC_ConfigClass* m_options = nullptr;          // not owned; may be null
    const norvoc::UiTextTable* m_texts = nullptr;  // for the select-file dialog; may be null

protected:
    void OnInitDialog(wxInitDialogEvent& event) override;
    void OnFixedConnectCheck(wxCommandEvent&) override {}
    void OnPlayerClick(wxCommandEvent&) override { chooseProgram(m_textMediaPlayer); }
    void OnPictProgClick(wxCommandEvent&) override { chooseProgram(m_textPictProg); }
    void OnPdfProgClick(wxCommandEvent&) override { chooseProgram(m_textPdfProg); }
    void OnSelfProgClick(wxCommandEvent&) override { chooseProgram(m_textSelfProg); }
    void OnParaDefaultClick(wxCommandEvent& event) override;
    void OnOKClick(wxCommandEvent& event) override;
    void OnCancelClick(wxCommandEvent& event) override;

    void ConfigDialog_LoadTexts();
    void ConfigDialog_SettingsToControls();
    void ConfigDialog_ControlsToSettings();
    // The refusal of the first number field whose number the record would not keep as
    // typed, which field names; empty when every number is taken.
    std::string ConfigDialog_NumberProblem(wxTextCtrl*& field) const;
    // A text of the dialog's section in the language file; english when it has none.
    std::string ConfigDialog_Text(const char* key, const char* english) const;

private:
    // The flag and text options with the controls that show them.
    using FlagPair = std::pair<wxCheckBox*, uint8_t*>;
    using TextPair = std::pair<wxTextCtrl*, std::string*>;
    std::vector<FlagPair> flagPairs(ZRC_ConfigClass& options) const;
    std::vector<TextPair> textPairs(ZRC_ConfigClass& options) const;
    // The select-file dialog for one program field; the field takes a non-empty choice.
    void chooseProgram(wxTextCtrl* field);
};
