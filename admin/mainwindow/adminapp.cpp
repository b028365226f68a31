#include "admin/mainwindow/adminapp.h"

#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/image.h>
#include <wx/toplevel.h>
#include <wx/xrc/xmlres.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "admin/mainwindow/adminframe.h"
#include "foundations/assertline.h"
#include "resources/embedded.h"

namespace {

constexpr char kProbeFile[] = "norvoadmin_probe.txt";
constexpr char kResourceDocument[] = "norvoadmin.xrc";

const char* mimeTypeOf(const char* name) {
    const char* dot = std::strrchr(name, '.');
    if (dot && std::strcmp(dot, ".ico") == 0) return "image/x-icon";
    if (dot && std::strcmp(dot, ".xrc") == 0) return "text/xml";
    return "application/octet-stream";
}

// The toolkit of the distribution keeps its assertions on; its own handler asks in a modal
// dialog whether to stop the program. The tool only logs one. It may run on any thread: the
// information list is written on the main thread, later.
void logAssertion(const wxString& file, int line, const wxString& function,
                  const wxString& condition, const wxString& message) {
    const std::string text = assertionLogLine(file.utf8_string(), line, function.utf8_string(),
                                              condition.utf8_string(), message.utf8_string());
    std::fprintf(stderr, "%s\n", text.c_str());
    if (wxTheApp == nullptr) return;
    wxTheApp->CallAfter([text] {
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* frame = dynamic_cast<MyProject2NorvoFramemain*>(w)) {
                frame->appendInfo(text);
                return;
            }
    });
}

}  // namespace

wxAssertHandler_t InstallAssertionLog() {
    return wxSetAssertHandler(logAssertion);
}

bool InitXmlResource() {
    // A memory file-system handler must serve "memory:" names; add one when none does.
    wxMemoryFSHandler::AddFile(kProbeFile, wxString("probe"));
    {
        wxFileSystem fs;
        std::unique_ptr<wxFSFile> probe(fs.OpenFile(wxString("memory:") + kProbeFile));
        if (!probe) wxFileSystem::AddHandler(new wxMemoryFSHandler);
    }
    wxMemoryFSHandler::RemoveFile(kProbeFile);

    for (const NorvoResource* r = kNorvoAdminResources; r->name; ++r)
        wxMemoryFSHandler::AddFileWithMimeType(r->name, r->data, r->size, mimeTypeOf(r->name));
    return wxXmlResource::Get()->Load(wxString("memory:") + kResourceDocument);
}

bool NorvoAdmin::OnInit() {
    // First, so that no assertion of the start-up shows the toolkit's dialog.
    InstallAssertionLog();
    if (!wxApp::OnInit()) return false;
    // Formatting in this program is bounded and checked where it is done (snprintf results),
    // so no run-time handler for invalid parameters is needed.
    wxInitAllImageHandlers();
    wxXmlResource::Get()->InitAllHandlers();
    InitXmlResource();
    MyProject2NorvoFramemain* frame = new MyProject2NorvoFramemain();
    frame->Show(true);
    return true;
}
