#include "client/mainwindow/clientapp.h"

#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/image.h>
#include <wx/toplevel.h>
#include <wx/xrc/xmlres.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "client/mainwindow/mainframe.h"
#include "foundations/assertline.h"
#include "resources/embedded.h"

wxAppConsole* CreateApp() {
    wxAppConsole::CheckBuildOptions(WX_BUILD_OPTIONS_SIGNATURE, "your program");
    return new MyApp;
}

namespace {

// The toolkit of the distribution keeps its assertions on; its own handler asks in a modal
// dialog whether to stop the program. Content from the network can lead the toolkit to one,
// so the program only logs it. It may run on any thread: the window's log is written on
// the main thread, later.
void logAssertion(const wxString& file, int line, const wxString& function,
                  const wxString& condition, const wxString& message) {
    const std::string text = assertionLogLine(file.utf8_string(), line, function.utf8_string(),
                                              condition.utf8_string(), message.utf8_string());
    std::fprintf(stderr, "%s\n", text.c_str());
    if (wxTheApp == nullptr) return;
    wxTheApp->CallAfter([text] {
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* frame = dynamic_cast<WQorncMyFramemain*>(w)) {
                frame->appendLog(text);
                return;
            }
    });
}

}  // namespace

wxAssertHandler_t InstallAssertionLog() {
    return wxSetAssertHandler(logAssertion);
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
