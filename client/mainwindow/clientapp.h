// The client's application object and its resources. CreateApp is the toolkit's application
// factory (installed by the program's entry); MyApp::OnInit registers the image and resource
// handlers and the embedded icons and resource document, then creates and shows the main
// window; MyApp::OnExit lets the picture decodes still running end before the toolkit is
// torn down.
#pragma once

#include <wx/app.h>

#include <string>

class MyApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;
};

// Lets the toolkit compare its build options with the program's, then makes the one MyApp.
wxAppConsole* CreateApp();

// Puts the program's own handler of the toolkit's assertions in place: it writes the
// assertion (file, line, function, condition, message) to standard error and the main
// window's log and goes on; it never shows the toolkit's dialog, whose Stop ends the program.
wxAssertHandler_t InstallAssertionLog();  // the handler it replaces

// The memory-file names of the client's resources.
inline constexpr char kResourceFolder[] = "XRC_resource/";
inline constexpr char kResourcePrefix[] = "XRC_resource/myres.h$";
inline constexpr char kResourceDocument[] = "XRC_resource/myres.h$._myres1.xrc";
inline constexpr char kResourceProbe[] = "XRC_resource/dummy_file";

// Registers the 28 icons and the resource document in the memory file system (adding a
// memory file-system handler when none serves "memory:" names) and loads the document.
// False when the document could not be loaded.
bool InitXmlResource();
