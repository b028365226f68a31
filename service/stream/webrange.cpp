// The range arithmetic of a reply: which bytes of a file one Range asks for.
#include "service/stream/websvr.h"

bool replyRange(int64_t rangeFirst, int64_t rangeLast, int64_t size, int64_t& first,
                int64_t& length) {
    if (rangeFirst < 0 && rangeLast >= 0) {
        // "bytes=-N": the last N bytes.
        first = rangeLast >= size ? 0 : size - rangeLast;
        length = size - first;
    } else {
        first = rangeFirst < 0 ? 0 : rangeFirst;
        const int64_t last = rangeLast < 0 || rangeLast >= size ? size - 1 : rangeLast;
        length = last - first + 1;
    }
    return first < size && length > 0;
}
