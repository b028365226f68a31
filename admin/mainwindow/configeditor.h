// The service configuration editor: the ten pages of the configuration dialog filled from
// config/set.ini through the settings model, read back and written on OK.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "admin/forms/configdialog.h"
#include "stores/configdata2.h"
#include "stores/inirw.h"

class MyProject2DialogConfig : public DialogConfig {
public:
    // programFolder: no trailing '/'; texts: the main window's language.
    MyProject2DialogConfig(wxWindow* parent, const std::string& programFolder, const ZR_IniRW* texts);

    const ZR_ConfigData2& config() const { return config_; }
    std::string settingsPath() const;

    // How a text box's text is stored.
    enum class Rule : uint8_t { kFlag, k16Bit, kPort, kInteger, kUnsigned, k64Bit, kText, kTlsChoice, kIndex };
    // What an empty box stores.
    enum class Empty : uint8_t { kZero, kUnchanged, kValue };
    struct Setting {
        wxWindow* control;
        Rule rule;
        void* field;        // into config_ (the service flag for a TLS choice)
        void* second;       // the log-in flag of a TLS choice
        std::size_t limit;  // texts: the longest text in bytes
        const char* shown;  // number format
        Empty empty = Empty::kZero;
        int32_t emptyValue = 0;
    };
    const std::vector<Setting>& settings() const { return settings_; }

protected:
    void OnDialogInit(wxInitDialogEvent&) override { SvcConfig_OnInit(); }
    void OnNotebookPageChanged(wxBookCtrlEvent&) override {}
    void OnLogPathClick(wxCommandEvent&) override { pickFolder(m_extLogPath); }
    void OnHttpsV4Check(wxCommandEvent&) override { SvcConfig_EnableHttpsPorts(); }
    void OnHttpsV6Check(wxCommandEvent&) override { SvcConfig_EnableHttpsPorts(); }
    void OnMailCheck(wxCommandEvent&) override { SvcConfig_EnableMailControls(); }
    void OnEncodedPasswordLeftDClick(wxMouseEvent&) override {}
    void OnBackupCheck(wxCommandEvent&) override { SvcConfig_EnableBackupControls(); }
    void OnBackupFrom1Click(wxCommandEvent&) override { pickFolder(m_bkFrom1); }
    void OnBackupTo1Click(wxCommandEvent&) override { pickFolder(m_bkTo1); }
    void OnBackupFrom2Click(wxCommandEvent&) override { pickFolder(m_bkFrom2); }
    void OnBackupTo2Click(wxCommandEvent&) override { pickFolder(m_bkTo2); }
    void OnCertFileClick(wxCommandEvent&) override { pickFile(m_tlsCertFile); }
    void OnKeyFileClick(wxCommandEvent&) override { pickFile(m_tlsKeyFile); }
    void OnOkClick(wxCommandEvent&) override { SvcConfig_OnSave(); }
    void OnCancelClick(wxCommandEvent&) override;

private:
    void SvcConfig_OnInit();
    void SvcConfig_LoadTexts();
    void SvcConfig_DataToControls();
    // Reads every control back; problems receives a line for each value kept unchanged
    // because it does not fit its setting.
    void SvcConfig_ControlsToData(std::vector<std::string>& problems);
    void SvcConfig_EnableBackupControls();
    void SvcConfig_EnableMailControls();
    void SvcConfig_EnableHttpsPorts();
    void SvcConfig_OnSave();
    void pickFolder(ConfigRow& row);
    void pickFile(ConfigRow& row);
    void makeSettings();
    void storeNumber(const Setting& s, int64_t v);
    std::string labelOf(const Setting& s) const;
    // What a setting's control shows, to tell the settings the user changed.
    static wxString controlState(const Setting& s);

    ZR_ConfigData2 config_;
    bool fileRead_ = false;        // set.ini was there and read
    std::vector<wxString> shown_;  // controlState of each setting at the start
    const ZR_IniRW* texts_;
    std::vector<Setting> settings_;
};
