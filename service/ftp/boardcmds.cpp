// The message board's commands ABBS, GBBS and DBBS.
#include <cstring>

#include "service/core/bbsboard.h"
#include "service/core/replytext.h"
#include "service/core/session.h"
#include "service/ftp/commandloop.h"
#include "service/server/qornsvr.h"

namespace reply = ftp_reply::board;

// A post that board.post turns down is still answered, with "fail" in the line, so the value
// returned is that of the reply and not of the post.
bool ZR_QornSvr::cmdAbbs(int index, int family, char* param) {
    if (!settings.Bbs_enable || !board.active())
        return replyFixed(index, family, reply::kNotActive);
    if (param[0] == '\0') return replyFixed(index, family, reply::kBadParameter);
    const bool stored = board.post(param, std::strlen(param), session(index, family)->isAdmin);
    return replyLine(index, family, reply::kPosted, stored ? "ok" : "fail");
}

bool ZR_QornSvr::cmdGbbs(int index, int family, char*) {
    if (!settings.Bbs_enable || !board.active())
        return replyFixed(index, family, reply::kNotActive);
    ZR_FtpSession& s = *session(index, family);
    // list is given no buffer size, so this compile-time check is what keeps the session's reply
    // buffer larger than kBoardListSize.
    static_assert(sizeof s.replyBuffer > kBoardListSize);
    int n = board.list(s.replyBuffer);
    if (n <= 0) return replyFixed(index, family, reply::kUnknownError);
    // Sends straight from replyBuffer with the length list returned. A failed send sets
    // stopRequested, the flag that long handlers such as cmdTecc poll to give up.
    if (!sendReply(index, family, s.replyBuffer, n, kReplyTimeout, true)) {
        s.stopRequested = true;
        return false;
    }
    return true;
}

bool ZR_QornSvr::cmdDbbs(int index, int family, char*) {
    if (!settings.Bbs_enable || !board.active())
        return replyFixed(index, family, reply::kNotActive);
    board.clear();
    return replyFixed(index, family, reply::kCleared);
}
