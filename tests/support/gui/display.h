// The shared GUI test helper: a virtual X display of the test's own, the windows on it, key
// and focus requests, and screenshots saved as PNG files into the test's output folder.
//
//   norvo_test::gui::VirtualDisplay display;          // Xvfb on a free display number
//   auto r = runProgram({program}, display.environment());
//   norvo_test::gui::WindowInfo w;
//   findWindow(display.name(), "NorvoAdmin", 20000, w);
//   saveWindowPng(display.name(), w, outputFolder("admin_smoke") + "main.png");
//
// In-process tests use sharedDisplay(), which also sets DISPLAY for the process. Nothing
// needs a display or a locale of the machine: each display is started here and ends with
// its object (and with the test process, should that die first).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/service_sandbox.h"

namespace norvo_test::gui {

class VirtualDisplay {
public:
    explicit VirtualDisplay(int width = 1280, int height = 1024);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    bool ok() const { return !name_.empty(); }
    const std::string& name() const { return name_; }  // ":N"
    const std::string& error() const { return error_; }
    // Environment entries for a GUI program on this display ("NAME=value").
    std::vector<std::string> environment() const;

private:
    int pid_ = -1;
    std::string name_, error_;
};

// The display of the test process: started at the first call, DISPLAY set to it, and the
// toolkit's accessibility bus switched off.
VirtualDisplay& sharedDisplay();

struct WindowInfo {
    unsigned long id = 0;
    std::string title;
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
};

// The top-level windows (children of the root, and their client windows) that are mapped.
std::vector<WindowInfo> topLevelWindows(const std::string& display);
// Waits up to timeoutMs for a viewable window whose title contains titlePart.
bool findWindow(const std::string& display, const std::string& titlePart, uint32_t timeoutMs,
                WindowInfo& out);
// True while any viewable window's title contains titlePart.
bool windowShown(const std::string& display, const std::string& titlePart);
// Gives the window the keyboard focus; false when the window is gone.
bool focusWindow(const std::string& display, unsigned long id);

// Saves the screen area of the window (with everything drawn over it, such as its open
// menus) or the whole screen as a PNG file.
bool saveWindowPng(const std::string& display, const WindowInfo& window, const std::string& path);
bool saveScreenPng(const std::string& display, const std::string& path);
// Saves the area x, y, width, height of the screen.
bool saveAreaPng(const std::string& display, int x, int y, int width, int height,
                 const std::string& path);

// <build>/testout/<name>/ (made when missing), with a trailing '/'.
std::string outputFolder(const std::string& name, const std::string& buildDir = norvoBuildDir());

// xdotool with the arguments on the display; true when it exited with 0.
bool xdotool(const std::string& display, const std::vector<std::string>& args);

class RunningProgram;

// A window manager (openbox, with its default settings) on the display while the object
// lives, so that windows get frames, placement and focus as on a desktop. ok() is false when
// openbox is not installed or did not take the display within 10 s.
class WindowManager {
public:
    explicit WindowManager(const std::string& display);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    bool ok() const { return ok_; }

private:
    RunningProgram* program_ = nullptr;
    bool ok_ = false;
};

}  // namespace norvo_test::gui

namespace norvo_test::gui {

// A program started in the background (no shell) with extra environment entries; ended
// with SIGTERM, then SIGKILL, when the object goes.
class RunningProgram {
public:
    RunningProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool started() const { return pid_ > 0; }
    int pid() const { return pid_; }
    // Waits up to timeoutMs for the program to end; its exit status, or -1 while it runs (or
    // when it was killed by a signal).
    int wait(uint32_t timeoutMs);
    bool running();

private:
    int pid_ = -1;
    int status_ = -1;
    bool ended_ = false;
};

}  // namespace norvo_test::gui
