// The settings export and import of Ctrl+Alt+U and Ctrl+Alt+G: the file dialogs around the
// engine's export file, which holds the connection and mail settings of both records.
#include <wx/filedlg.h>

#include "client/engine/settingsexport.h"
#include "client/mainwindow/mainframe.h"
#include "client/mainwindow/menus.h"

namespace {
constexpr char kExportFilter[] = "Config files (*.txt)|*.txt";
}

void WQorncMyFramemain::MainFrame_OnExportSettings(wxCommandEvent&) {
    if (!connection_.allowsSettingsChange()) return;
    wxFileDialog dialog(this, "Output norvoc config file", wxEmptyString, norvoc::kExportFileName,
                        kExportFilter, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK || !connection_.allowsSettingsChange()) return;
    // The warning tells why a save failed, or that a secret that could not be sealed was
    // written empty.
    std::string warning;
    ExportSettings(dialog.GetPath().ToStdString(wxConvUTF8).c_str(), options_, mainSet_, warning);
    if (!warning.empty()) appendLog("Warning: " + warning);
}

void WQorncMyFramemain::MainFrame_OnImportSettings(wxCommandEvent&) {
    if (!connection_.allowsSettingsChange()) return;
    wxFileDialog dialog(this, "Open XYZ file", wxEmptyString, norvoc::kExportFileName,
                        kExportFilter, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK || !connection_.allowsSettingsChange()) return;
    if (!ImportSettings(dialog.GetPath().ToStdString(wxConvUTF8).c_str(), options_, mainSet_)) {
        appendLog(kImportRefusedText);
        return;
    }
    options_.SaveToFile((folders_.data + norvoc::kOptionsFile).c_str());
    if (!options_.lastWarning.empty()) appendLog("Warning: " + options_.lastWarning);
    MainFrame_SettingsToControls();
    mainSet_.SaveToFile((folders_.data + norvoc::kMainSetFile).c_str());
    if (!mainSet_.lastWarning.empty()) appendLog("Warning: " + mainSet_.lastWarning);
}
