// The io thread and its queue of file jobs (remote copy).
#include "platform/confinement.h"
#include "platform/filecopy.h"
#include "platform/thread.h"
#include "service/core/configuredroots.h"
#include "service/core/vpath.h"
#include "service/server/filejobs.h"
#include "service/server/qornsvr.h"
#include "service/server/servertext.h"

namespace {

constexpr int32_t kIoCopyFile = 0;
constexpr int32_t kIoDone = 5;
constexpr int32_t kIoFirstNonPath = 4;  // types below this carry two paths

}  // namespace

bool ZR_QornSvr::pushIoTask(const IoTask& task) {
    if (!ioControl.running) return false;
    {
        std::lock_guard<ZR_Lock> g(serverLock);
        if (ioTaskCount_ >= kMaxIoTasks) return false;
        ioTasks.push_back(task);
        ++ioTaskCount_;
    }
    if (ioControl.running && !platform::ThreadMailbox::post(ioControl.threadId, kMsgIoTask))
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
        --ioTaskCount_;
    }
    if (task.type < kIoFirstNonPath) {
        if (task.source.empty() || task.destination.empty()) return false;
        // Linux names differ by letter case: only the very same text is the same file here
        // (one file under two names is found by the copy itself).
        if (task.source == task.destination) return true;
    }
    if (stopRequest && *stopRequest) return false;
    if (task.type == kIoCopyFile) {
        if (!task.confinement) return ioCopyFile(*this, task, stopRequest);
        // Security: the copy of a confined session runs on a thread of its own, confined as
        // that session is, so a fault in its path checks reaches no more than the session.
        bool copied = false;
        platform::Thread copier;
        if (!copier.start(
                [&] {
                    if (task.confinement->applyThisThread().paths.confined)
                        copied = ioCopyFile(*this, task, stopRequest);
                },
                kThreadStackLarge, false))
            return false;
        copier.join();
        return copied;
    }
    if (task.type == kIoDone) return !task.source.empty() && !task.destination.empty();
    return false;
}

bool ioCopyFile(ZR_QornSvr& server, const IoTask& task, std::atomic<uint8_t>* stopRequest) {
    ZR_PathTarget source, destination;
    // Security: each path is used only below the folder that bounds it.
    if (task.sourceRoot.empty() || task.destinationRoot.empty() ||
        !targetBelow(task.sourceRoot, task.source, source) || source.rel.empty() ||
        !targetBelow(task.destinationRoot, task.destination, destination) ||
        destination.rel.empty())
        return false;
    platform::BoundedFolder from, to;
    if (openConfiguredRoot(source.root, from) != 0 || openConfiguredRoot(destination.root, to) != 0)
        return false;

    void* buffer = server.pool.alloc(kCopyBlockSize);
    if (buffer == nullptr) return false;
    platform::CopyJob job;
    job.compareTime = true;
    job.buffer = std::span<char>(static_cast<char*>(buffer), kCopyBlockSize);
    job.goOn = [stopRequest] { return stopRequest == nullptr || !*stopRequest; };
    const platform::CopyResult r =
        platform::copyFileBelow(from, source.rel, to, destination.rel, job);
    server.pool.free(buffer);
    if (r == platform::CopyResult::kReadFailed) ++server.copyReadFailCount;
    if (r == platform::CopyResult::kWriteFailed) ++server.copyWriteFailCount;
    // The io byte count shown by INFO and the snapshot: the bytes of every completed copy.
    if (r == platform::CopyResult::kCopied)
        server.ioBytes += static_cast<uint64_t>(job.bytesWritten);
    return platform::copySucceeded(r);
}

void ZR_QornSvr::ioDaemonThread(ThreadControl* control) {
    ZR_QornSvr* svr = control->owner;
    control->threadId = platform::currentThreadId();
    control->running = 1;
    control->started = 1;
    platform::ThreadMessage msg;
    while (!control->stopRequest && platform::ThreadMailbox::getMessage(msg)) {
        if (control->stopRequest) break;
        // At most two tasks per message, the second only after a successful first; the
        // rest wait for the next message.
        if (msg.message == kMsgIoTask && svr->runIoTask(&control->stopRequest)) {
            ++svr->ioTasksDone;
            if (!control->stopRequest && svr->runIoTask(&control->stopRequest)) ++svr->ioTasksDone;
        }
    }
    control->running = 0;
}
