/*
 * Tracks whether the log list should stay at its end, and appends its lines to a trace file.
 */
#include "client/rules/logpane.h"

namespace norvoc {

void LogPaneState::watch(int top, int page, int count) {
    if (top < 0 || page <= 0) return;
    if (top < top_) follows_ = false;
    // One row of slack: top 90 with page 10 and count 101 follows. Tested last, so reaching the
    // end overrides an upward move.
    if (top + page >= count - 1) follows_ = true;
    top_ = top;
}

void LogPaneState::reset() {
    follows_ = true;
    top_ = 0;
}

TraceFile::~TraceFile() {
    if (file_) std::fclose(file_);
}

bool TraceFile::open(const std::string& path) {
    if (file_) std::fclose(file_);
    file_ = std::fopen(path.c_str(), "a");
    return file_ != nullptr;
}

void TraceFile::write(const char* kind, const std::string& text) {
    if (!file_) return;
    std::fputs(kind, file_);
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
}

}  // namespace norvoc
