// The desktop programs' handler of the toolkit's assertions.
#pragma once

#include <wx/debug.h>

#include <string>

// Puts in place the handler that both desktop programs use. The toolkit of the distribution
// keeps its assertions on, and its own handler asks in a modal dialog whether to stop the
// program; content from the network can lead the toolkit to one, so the programs only log it.
// The handler writes the assertion's line (file, line, function, condition, message) to
// standard error at once, then hands it to `show` on the main thread: it may run on any
// thread, and a window is written only from the main one.
wxAssertHandler_t installAssertionLog(void (*show)(const std::string& line));  // the one replaced
