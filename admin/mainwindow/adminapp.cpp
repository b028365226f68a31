#include "admin/mainwindow/adminapp.h"

#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/image.h>
#include <wx/toplevel.h>
#include <wx/xrc/xmlres.h>

#include <cstring>
#include <memory>
#include <string>

#include "admin/mainwindow/adminframe.h"
#include "foundations/gui/assertionlog.h"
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

}  // namespace

wxAssertHandler_t InstallAssertionLog() {
    return installAssertionLog([](const std::string& line) {
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* frame = dynamic_cast<MyProject2NorvoFramemain*>(w))
                return frame->appendInfo(line);
    });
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
