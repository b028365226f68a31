#include "client/mainwindow/clientapp.h"

#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/image.h>
#include <wx/toplevel.h>
#include <wx/xrc/xmlres.h>

#include <cstring>
#include <memory>
#include <string>

#include "client/forms/picturedialog.h"
#include "client/mainwindow/mainframe.h"
#include "foundations/gui/assertionlog.h"
#include "resources/embedded.h"

wxAppConsole* CreateApp() {
    wxAppConsole::CheckBuildOptions(WX_BUILD_OPTIONS_SIGNATURE, "your program");
    return new MyApp;
}

wxAssertHandler_t InstallAssertionLog() {
    return installAssertionLog([](const std::string& line) {
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* frame = dynamic_cast<WQorncMyFramemain*>(w)) return frame->appendLog(line);
    });
}

bool InitXmlResource() {
    wxMemoryFSHandler::AddFile(kResourceProbe, wxString("dummy one"));
    bool served;
    {
        wxFileSystem fs;
        std::unique_ptr<wxFSFile> probe(fs.OpenFile(wxString("memory:") + kResourceProbe));
        served = probe != nullptr;
    }
    wxMemoryFSHandler::RemoveFile(kResourceProbe);
    if (!served) wxFileSystem::AddHandler(new wxMemoryFSHandler);

    for (const NorvoResource* r = kNorvoClientResources; r->name; ++r) {
        const char* dot = std::strrchr(r->name, '.');
        if (dot && std::strcmp(dot, ".ico") == 0)
            wxMemoryFSHandler::AddFileWithMimeType(std::string(kResourcePrefix) + r->name, r->data,
                                                   r->size, "image/x-icon");
        else
            wxMemoryFSHandler::AddFileWithMimeType(kResourceDocument, r->data, r->size, "text/xml");
    }
    return wxXmlResource::Get()->Load(wxString("memory:") + kResourceDocument);
}

bool MyApp::OnInit() {
    // First, so that no assertion of the start-up shows the toolkit's dialog.
    InstallAssertionLog();
    if (!wxApp::OnInit()) return false;
    // Formatting in this program is bounded and checked where it is done (boundedFormat and
    // snprintf results), so no run-time handler for invalid parameters is needed.
    wxInitAllImageHandlers();
    wxXmlResource::Get()->InitAllHandlers();
    InitXmlResource();
    WQorncMyFramemain* frame = new WQorncMyFramemain();
    frame->Show(true);
    return true;
}

int MyApp::OnExit() {
    // A viewer closed during its decode lets the decode run to its next look at its stop
    // flag: a fraction of a second, bounded here so that a stuck decoder cannot hold the exit.
    WQorncMyDialogPicture::waitForDecodes(5000);
    return wxApp::OnExit();
}
