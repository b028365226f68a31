// The log list's state that needs no window: whether it keeps its newest line in view, and
// the trace file that mirrors what the window shows.
#pragma once

#include <cstdio>
#include <string>

namespace norvoc {

// The newest line stays in view unless the user scrolled up to read older ones.
class LogPaneState {
public:
    bool follows() const { return follows_; }
    // One look at the list: its top row, the rows a page shows and the rows it holds. The
    // list scrolls later than it is asked to, and only ever down when it follows: a top row
    // that moved up is the user's doing. Back at the end, it follows again.
    void watch(int top, int page, int count);
    // The list was emptied: it follows from its first row.
    void reset();

private:
    bool follows_ = true;
    int top_ = 0;
};

// The file every log-list line, opened-files line and status-bar text is appended to, one
// line each behind its kind ("log ", "opened ", "status "; "clear" when the log is emptied).
// Closed when it goes; writes nothing when none was opened.
class TraceFile {
public:
    TraceFile() = default;
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;
    ~TraceFile();
    // Opens path for appending; false when it cannot.
    bool open(const std::string& path);
    // Flushed at once, so that a reader sees the line while the window runs on.
    void write(const char* kind, const std::string& text);

private:
    std::FILE* file_ = nullptr;
};

}  // namespace norvoc
