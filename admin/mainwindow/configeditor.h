// The service configuration editor: the ten pages of the configuration dialog filled from
// config/set.ini through the settings model, read back and written on OK.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "admin/forms/configdialog.h"
#include "stores/configdata2.h"
#include "stores/inirw.h"

class MyProject2DialogConfig : public DialogConfig {
public:
    // programFolder: no trailing '/'; texts: the main window's language.
    MyProject2DialogConfig(wxWindow* parent, const std::string& programFolder,
                           const ZR_IniRW* texts);

    const ZR_ConfigData2& config() const { return config_; }
    std::string settingsPath() const;

protected:
    void OnDialogInit(wxInitDialogEvent&) override { SvcConfig_OnInit(); }
    void OnNotebookPageChanged(wxBookCtrlEvent&) override {}
    void OnSwitchCheck(wxCommandEvent&) override { enableBySwitches(); }
    void OnBrowseClick(wxCommandEvent& event) override;
    void OnReadOnlyBoxLeftDClick(wxMouseEvent&) override {}
    void OnOkClick(wxCommandEvent&) override { SvcConfig_OnSave(); }
    void OnCancelClick(wxCommandEvent&) override;

private:
    using Setting = configtable::Setting;

    void SvcConfig_OnInit();
    void SvcConfig_LoadTexts();
    void SvcConfig_DataToControls();
    // Reads every control back; problems receives a line for each value kept unchanged
    // because it does not fit its setting.
    void SvcConfig_ControlsToData(std::vector<std::string>& problems);
    // Reads one number box back into its field, or keeps the field and says why.
    void readNumber(const Setting& s, const ConfigRow& r, std::vector<std::string>& problems);
    void SvcConfig_OnSave();
    // The reason a port box cannot be saved (empty, no number, or 0 where the service would
    // put another port in its place); empty when every port box holds a port.
    std::string portProblem() const;
    // After the controls were read: the first value the service would not use as entered
    // (it would replace or clamp it, by the rule it reads the key with), two of its
    // listeners of one family on one port, or a port new to the settings that another
    // program holds; empty when there is none.
    std::string serviceProblem();
    std::string portConflict();
    // The index of the row that shows field, or the row count.
    std::size_t rowOfField(const void* field) const;
    // A refusal text through the language file (section Config_Check), English by default;
    // its %s are replaced in order by args.
    std::string refusal(const char* key, const char* english,
                        std::initializer_list<std::string> args) const;
    void pickFolder(ConfigRow& row);
    void pickFile(ConfigRow& row);
    void storeNumber(const Setting& s, int64_t v);
    static std::string labelOf(const ConfigRow& r);
    // What a row's control shows, to tell the settings the user changed.
    static wxString controlState(const ConfigRow& r);

    ZR_ConfigData2 config_;
    bool fileRead_ = false;        // set.ini was there and read
    std::vector<wxString> shown_;  // controlState of each row at the start
    ZR_ConfigData2 opened_;        // the settings as the dialog opened with them
    const ZR_IniRW* texts_;
};
