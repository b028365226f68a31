/*
 * Parses service replies and formats one command parameter. The numeric code arrives apart from
 * the reply text, whose first four characters are skipped. Functions that hand back a folder, name
 * or parameter clear it first, so a failure leaves no old value, and those with a failure pointer
 * set it only when they fail.
 */
#include "client/rules/consolereply.h"

#include <charconv>
#include <cstring>

#include "client/engine/localhelp.h"
#include "client/engine/tree.h"
#include "platform/format.h"

namespace console {

namespace {

constexpr size_t kCodeLength = 4;  // "200 " or "200-"
constexpr size_t kProtectParameterMax = 254;
constexpr size_t kFolderMin = 2;
constexpr size_t kFolderMax = 999;

bool positive(int code) {
    return code >= 200 && code <= 299;
}

// The reply after its code, trailing white space cut.
std::string afterCode(const char* reply) {
    std::string s = reply != nullptr && std::strlen(reply) > kCodeLength ? reply + kCodeLength : "";
    TrimStringRight(s);
    return s;
}

// The text after the code, which must be a path; null with the failure line otherwise.
bool pathAfterCode(const char* reply, std::string& path, const char** failure) {
    // At least two characters must follow the code: "200 /" is refused, "200 /a" passes.
    if (reply == nullptr || std::strlen(reply) <= kCodeLength + 1) {
        *failure = kErrorResponse;
        return false;
    }
    if (reply[kCodeLength] != '/') {
        *failure = kBadStyle;
        return false;
    }
    path = afterCode(reply);
    return true;
}

}  // namespace

std::vector<std::string> ReplyLines(const char* reply) {
    std::vector<std::string> lines;
    SplitString(reply != nullptr ? reply : "", lines, "\r\n");
    return lines;
}

int ParseLastDirReply(int code, const char* reply, std::string& folder, const char** failure) {
    folder.clear();
    if (!positive(code)) {
        *failure = kNoLastStatus;
        return 0;
    }
    if (!pathAfterCode(reply, folder, failure)) return 0;
    // 201 is told apart from the other positive codes; 0 stays reserved for failure.
    return code == 201 ? 2 : 1;
}

bool ParseLastFileReply(int code, const char* reply, std::string& file) {
    file.clear();
    if (!positive(code)) return false;
    file = afterCode(reply);
    // A reply with nothing but white space after its code is trimmed to empty and counts as no
    // file.
    return !file.empty();
}

bool ParseHotOrTopReply(bool hot, int code, const char* reply, std::string& folder,
                        std::string& name, const char** failure) {
    folder.clear();
    name.clear();
    if (!positive(code)) {
        *failure = hot ? kNoHotResource : kNoTopResource;
        return false;
    }
    std::string path;
    if (!pathAfterCode(reply, path, failure)) return false;
    // pathAfterCode has made sure of a leading '/', so a slash is found. "/music/a.mp3" splits
    // into "/music" and "a.mp3"; "/a.mp3" leaves dir empty and is refused below.
    const size_t slash = path.rfind('/');
    std::string dir = path.substr(0, slash);
    std::string file = path.substr(slash + 1);
    if (file.empty()) {
        *failure = kNoFilename;
        return false;
    }
    // Security: the name becomes a local file name and a command argument; anything that
    // could name another folder or split a line is refused.
    if (file.find_first_of("\"*/:<>?\\|") != std::string::npos || !isPlainPathComponent(file)) {
        *failure = kUnsafeFilename;
        return false;
    }
    if (dir.empty()) {
        *failure = kNoDirectory;
        return false;
    }
    // A bare "/", as left by "//a", is shorter than kFolderMin and fails here.
    if (dir.size() < kFolderMin || dir.size() > kFolderMax || dir[0] != '/') {
        *failure = kBadDirectory;
        return false;
    }
    // The outputs are set only once every check has passed.
    folder = std::move(dir);
    name = std::move(file);
    return true;
}

bool FormatProtectParameter(int kind, uint64_t nonce, const char* proof, std::string& out) {
    out.clear();
    char text[kProtectParameterMax + 1];
    // A null proof or a negative result of the formatting leaves out empty.
    if (proof == nullptr ||
        platform::boundedFormat(text, sizeof text, "%d %" PRIx64 " *%s", kind, nonce, proof) < 0)
        return false;
    out = text;
    return true;
}

bool ParseProtectStep(const std::string& firstLine, int& step) {
    if (firstLine.size() <= kCodeLength) return false;
    const char* begin = firstLine.data() + kCodeLength;
    const char* end = firstLine.data() + firstLine.size();
    int value = 0;
    // Reading stops at the first character that is no digit, so "2 more" gives 2. from_chars
    // accepts a minus sign, hence the separate test for it; step is left alone on failure.
    const auto r = std::from_chars(begin, end, value);
    if (r.ec != std::errc() || r.ptr == begin || *begin == '-') return false;
    step = value;
    return true;
}

}  // namespace console
