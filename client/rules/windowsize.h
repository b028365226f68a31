// The main window's size at start and at close, without a window.
#pragma once

namespace norvoc {

struct WindowSize {
    int width = 0;
    int height = 0;
};

// The size the window takes at start from the saved one: the saved size when it is usable
// (at least 847 x 680, where each file pane shows several rows) and below the screen's; else
// 1000 x 720 when the screen is at least 1024 x 768; else none (width 0): the form's size stays.
WindowSize startWindowSize(int savedWidth, int savedHeight, int screenWidth, int screenHeight);

// The window's size when last neither maximised, full screen nor iconised. A maximised
// window's size is the screen's: a close saves the size it had before.
class NormalSize {
public:
    // The window took size now; plain: it is neither maximised, full screen nor iconised.
    void note(WindowSize now, bool plain) {
        if (plain) size_ = now;
    }
    // What a close saves: the normal size while maximised or full screen, else now.
    WindowSize toSave(WindowSize now, bool maximisedOrFullScreen) const {
        return maximisedOrFullScreen ? size_ : now;
    }

private:
    WindowSize size_;
};

}  // namespace norvoc
