// The window's side of console commands that needs no window: the texts it logs, the reply
// parsers of the last-status and hot/top commands, and the command-protect parameter.
//
// A reply text is the whole reply of work slot 0 as received (CR LF lines); a reply code is
// its three-digit number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace console {

// Log lines of the console path.
inline constexpr char kFailedZero[] = "Failed 0";
inline constexpr char kRefusedCommand[] = "Failed to set common task para for normal command ";
inline constexpr char kProtectFailed[] = "Fatal error: command protect failed";
inline constexpr char kNoLastStatus[] = "No last status found";
inline constexpr char kNoHotResource[] = "No hot resource found";
inline constexpr char kNoTopResource[] = "No top resource found";
inline constexpr char kErrorResponse[] = "Error response from server";
inline constexpr char kBadStyle[] = "Bad style of response";
inline constexpr char kNoFilename[] = "Bad style of response, no filename";
inline constexpr char kUnsafeFilename[] = "Bad style of response, unsafe filename";
inline constexpr char kNoDirectory[] = "Bad style of response, no directory";
inline constexpr char kBadDirectory[] = "Bad style of response, bad directory";

// Verbs the window sends by itself, and their reply time-outs in seconds.
inline constexpr char kVerbNoop[] = "NOOP";
inline constexpr char kVerbProtect[] = "NEXP";
inline constexpr char kVerbLastDir[] = "LDIR";
inline constexpr char kVerbLastFile[] = "LFIL";
inline constexpr char kVerbHot[] = "GHOT";
inline constexpr char kVerbTop[] = "GTOP";
constexpr int kStatusTimeout = 72;

// The non-empty lines of a reply, in order.
std::vector<std::string> ReplyLines(const char* reply);

// The LDIR reply: 1 with the folder (code 200 to 299 but not 201), 2 with the folder when the
// service also holds a last file (201: LFIL follows), 0 with the line to log otherwise.
int ParseLastDirReply(int code, const char* reply, std::string& folder, const char** failure);
// The LFIL reply: true with the file for a 2xx reply that names one.
bool ParseLastFileReply(int code, const char* reply, std::string& file);
// The GHOT (hot) or GTOP reply: true with the folder and the name, false with the line to log.
bool ParseHotOrTopReply(bool hot, int code, const char* reply, std::string& folder,
                        std::string& name, const char** failure);

// The NEXP parameter "kind nonce-in-hex *proof"; false when it would exceed 254 characters.
bool FormatProtectParameter(int kind, uint64_t nonce, const char* proof, std::string& out);
// The counter step a 2xx NEXP reply hands out: the decimal number right after the first four
// characters of its first line; false when there is none.
bool ParseProtectStep(const std::string& firstLine, int& step);

}  // namespace console
