/*
 * Builds transfer task records and passes them to the engine's queue. Each producer starts from
 * freshTask, which resets a record, marks it valid and fills in type, id and the two mode flags;
 * it then adds folders and names and calls queueTask, whose result it returns. The single-file
 * producers differ only in their type and share singleFileTask.
 */
#include "client/engine/taskdata.h"

#include "client/engine/qornclient.h"

// The constructor runs this too, so a new member needs its reset value here as well as in the
// class.
void ZR_QornClient_Taskdata::Reset() {
    valid = 0;
    skipIdentical = 1;
    fileTime = 1;
    continueMode = 0;
    reservedFlag = 1;
    windowValue = 0;
    type = 0;
    secondWindowValue = -1;
    continueStatus = 0;
    taskId = 0;
    reservedValue = 0;
    result = 0;
    successCount = 0;
    failureCount = 0;
    byteCount = secondByteCount = thirdByteCount = 0;
    totalBytes = 0;
    localFolder.clear();
    remoteFolder.clear();
    names.clear();
    secondList.clear();
    errorText.clear();
}

namespace {

ZR_QornClient_Taskdata freshTask(int32_t type, int32_t taskId, bool fileTime, bool continueMode) {
    ZR_QornClient_Taskdata t;
    t.Reset();
    t.valid = 1;
    t.skipIdentical = 1;
    t.type = type;
    t.taskId = taskId;
    t.fileTime = fileTime ? 1 : 0;
    t.continueMode = continueMode ? 1 : 0;
    return t;
}

// Assigning a null pointer to a std::string is undefined, so a null argument is stored as an empty
// text.
const char* orEmpty(const char* t) {
    return t ? t : "";
}

bool singleFileTask(ZR_QornClient* engine, int32_t type, const char* remoteFolder,
                    const char* localFolder, const char* name, int32_t taskId, bool fileTime,
                    bool continueMode) {
    ZR_QornClient_Taskdata t = freshTask(type, taskId, fileTime, continueMode);
    t.remoteFolder = orEmpty(remoteFolder);
    t.localFolder = orEmpty(localFolder);
    t.names = orEmpty(name);
    // Only single-file tasks set this: 101 with continue mode, else 0. The joint producers leave
    // the 0 from Reset and carry the choice in continueMode alone.
    t.continueStatus = continueMode ? kContinueStatusSingle : 0;
    return queueTask(engine, t);
}

}  // namespace

bool AddFileUploadTask(ZR_QornClient* engine, const char* remoteFolder, const char* localFolder,
                       const char* name, int32_t taskId, bool fileTime, bool continueMode) {
    return singleFileTask(engine, kTaskFileUpload, remoteFolder, localFolder, name, taskId,
                          fileTime, continueMode);
}

bool AddFileDownloadTask(ZR_QornClient* engine, const char* remoteFolder, const char* localFolder,
                         const char* name, int32_t taskId, bool fileTime, bool continueMode) {
    return singleFileTask(engine, kTaskFileDownload, remoteFolder, localFolder, name, taskId,
                          fileTime, continueMode);
}

// The name list comes first here but after the remote folder in AddJointUploadTask; all are const
// char*, so the compiler does not notice a swap.
bool AddJointDownloadTask(ZR_QornClient* engine, const char* nameList, const char* remoteFolder,
                          const char* localFolder, int32_t taskId, bool fileTime,
                          bool continueMode) {
    ZR_QornClient_Taskdata t = freshTask(kTaskJointDownload, taskId, fileTime, continueMode);
    t.names = orEmpty(nameList);
    t.remoteFolder = orEmpty(remoteFolder);
    t.localFolder = orEmpty(localFolder);
    return queueTask(engine, t);
}

// Takes no local folder, so the record's localFolder stays empty.
bool AddJointUploadTask(ZR_QornClient* engine, const char* remoteFolder, const char* nameList,
                        int32_t taskId, bool fileTime, bool continueMode) {
    ZR_QornClient_Taskdata t = freshTask(kTaskJointUpload, taskId, fileTime, continueMode);
    t.remoteFolder = orEmpty(remoteFolder);
    t.names = orEmpty(nameList);
    return queueTask(engine, t);
}
