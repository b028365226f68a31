/*
 * Turns the status code of a failed transfer step into the phrase for its failure line, by a
 * linear search of a small constant table with one fallback phrase.
 */
#include "service/core/codes.h"

namespace {

struct CauseWords {
    uint16_t code;
    const char* words;
};

// The causes a failure line names; any other reads as kOtherCause.
constexpr CauseWords kCauseWords[] = {
    {kStatusDataRecvCut, "the data connection closed without its TLS close notify"},
    {kStatusDataRecvBroken, "the data connection was reset or broke"},
    {kStatusDataRecvTimeout, "nothing arrived within the transfer time-out"},
    {kStatusDataRecvStopped, "the session was stopped"},
    {kStatusDataRecvControlSpoke, "a command or a close on the control connection"},
    {kStatusDataLineFailed, "the data connection ended inside a request line"},
    {kStatusFileWriteFailed, "the file could not be written"},
};
constexpr char kOtherCause[] = "the transfer failed";

}  // namespace

// A failure without a code carries 0, which no row lists, so it gets the fallback; a done result
// would too.
const char* ZR_Result::words() const {
    for (const CauseWords& c : kCauseWords)
        if (c.code == code_) return c.words;
    return kOtherCause;
}
