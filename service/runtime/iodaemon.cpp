// The io thread and its queue of file jobs (remote copy).
//
// This minimal form keeps the queue, the thread and its messages that the start and stop
// sequences use; the copy job itself is built in place of runIoTask's body.
#include "platform/thread.h"
#include "service/runtime/qornsvr.h"
#include "service/runtime/servertext.h"

bool ZR_QornSvr::pushIoTask(const IoTask& task) {
    {
        std::lock_guard<ZR_Lock> g(serverLock);
        if (!ioControl.running || ioControl.stopRequest || ioTaskCount >= kMaxIoTasks) return false;
        ioTasks.push_back(task);
        ++ioTaskCount;
    }
    platform::ThreadMailbox::post(ioControl.threadId, kMsgIoTask);
    return true;
}

bool ZR_QornSvr::runIoTask(std::atomic<uint8_t>* stopRequest) {
    IoTask task;
    {
        std::lock_guard<ZR_Lock> g(serverLock);
        if (ioTasks.empty()) return false;
        task = std::move(ioTasks.front());
        ioTasks.pop_front();
        --ioTaskCount;
    }
    if (stopRequest && *stopRequest) return false;
    return task.type == 5;
}

void ZR_QornSvr::ioDaemonThread(ThreadControl* control) {
    ZR_QornSvr* svr = control->owner;
    control->threadId = platform::currentThreadId();
    control->running = 1;
    control->started = 1;
    platform::ThreadMessage msg;
    while (!control->stopRequest && platform::ThreadMailbox::getMessage(msg)) {
        if (control->stopRequest) break;
        if (msg.message == kMsgIoTask && svr->runIoTask(&control->stopRequest)) {
            ++svr->ioTasksDone;
            if (!control->stopRequest && svr->runIoTask(&control->stopRequest)) ++svr->ioTasksDone;
        }
    }
    control->running = 0;
}
