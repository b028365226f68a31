// NorvoAdmin: the administrator tool. The toolkit's entry creates the application object,
// which builds the main window and hands over to the event loop.
#include "admin/mainwindow/adminapp.h"

wxIMPLEMENT_APP(NorvoAdmin);
