/*
 * Builds and drops the board's storage; with nothrow new, a failed allocation shows as a false
 * reset, without an exception.
 */
#include "service/ftp/bbsboard.h"

#include <new>

bool ZR_BBSBoard::reset() {
    release();
    area1.reset(new (std::nothrow) char[kBoardAreaSize]());
    area2.reset(new (std::nothrow) char[kBoardAreaSize]());
    on = area1 && area2;
    return on;
}

void ZR_BBSBoard::release() {
    on = false;
    area1.reset();
    area2.reset();
    position1 = position2 = 0;
    posts1 = 0;
    posts2 = 0;
}
