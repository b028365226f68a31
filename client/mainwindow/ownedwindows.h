// The windows and the timer the main window owns besides its form, and the bytes of the
// picture its viewer is handed.
#pragma once

#include "client/engine/localhelp.h"

class WQorncWaitDialog;
class wxTimer;
class wxTopLevelWindow;

namespace norvoc {

// Each is null when there is none.
struct OwnedWindows {
    WQorncWaitDialog* waitDialog = nullptr;  // one instance, shown for every common task
    wxTopLevelWindow* pictureViewer = nullptr;
    wxTimer* timer = nullptr;  // the one-second timer
    // What a picture is fetched into; the viewer takes it before it is emptied.
    ZR_BinMemory pictureBuffer;

    // Closes the picture viewer, if there is one, and lets it go.
    void closePictureViewer();
    // Stops the timer while it runs; dropTimer also lets it go.
    void stopTimer();
    void dropTimer();
};

}  // namespace norvoc
