// NorvoAdmin: the administrator tool's application object. OnInit registers the image and
// resource handlers and the tool's resources, then creates and shows the main window.
#pragma once

#include <wx/app.h>

class NorvoAdmin : public wxApp {
public:
    bool OnInit() override;
};

// Registers the tool's icon and its resource document in the memory file system (adding a
// memory file-system handler when none serves) and loads the document. False when the
// document could not be loaded.
bool InitXmlResource();
