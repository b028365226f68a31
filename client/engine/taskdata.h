// ZR_QornClient_Taskdata: one transfer task of the client engine, and the producers that
// queue a copy of it.
//
// A record never crosses threads by pointer: the engine's queue, the work slot that runs it
// and the main window each hold their own copy.
#pragma once

#include <cstdint>
#include <string>

class ZR_QornClient;

// Task types; the sign tells download (negative) from upload.
enum ZR_TaskType : int32_t {
    kTaskList = 0,
    kTaskFileUpload = 1,
    kTaskFileDownload = -1,
    kTaskJointUpload = 2,
    kTaskJointDownload = -2,
    kTaskDirUpload = 3,
    kTaskDirDownload = -3,
    kTaskMirrorUpload = 4,
    kTaskMirrorDownload = -4,
};

constexpr int32_t kTaskResultDone = 100;  // 100 or more counts as done
constexpr int32_t kTaskResultFailed = -1;
constexpr int32_t kContinueStatusSingle = 101;  // single-file task queued with continue mode

class ZR_QornClient_Taskdata {
public:
    ZR_QornClient_Taskdata() { Reset(); }
    virtual ~ZR_QornClient_Taskdata() = default;
    ZR_QornClient_Taskdata(const ZR_QornClient_Taskdata&) = default;
    ZR_QornClient_Taskdata& operator=(const ZR_QornClient_Taskdata&) = default;

    // Every member to its reset value; the strings are emptied, their storage kept.
    void Reset();

    uint8_t valid = 0;
    uint8_t skipIdentical = 1;
    uint8_t fileTime = 1;
    uint8_t continueMode = 0;
    uint8_t reservedFlag = 1;
    int32_t windowValue = 0;
    int32_t type = 0;
    int32_t secondWindowValue = -1;
    int32_t continueStatus = 0;
    int32_t taskId = 0;
    uint64_t reservedValue = 0;
    int32_t result = 0;
    int32_t successCount = 0;
    int32_t failureCount = 0;
    int64_t byteCount = 0;
    int64_t secondByteCount = 0;
    int64_t thirdByteCount = 0;
    // The bytes the task is to move, as far as known when it was queued; 0 when unknown (the
    // folder tasks). Only the window's own copies fill it, for their progress.
    int64_t totalBytes = 0;
    std::string localFolder;
    std::string remoteFolder;
    std::string names;       // one name, or names each ended by CR LF
    std::string secondList;  // a folder for the whole-folder forms of the joint transfers
    std::string errorText;
};

// Producers: each appends a copy of a fresh record to the engine's queue under the queue
// lock and returns true. They do not wake the transfer slots.
bool AddFileUploadTask(ZR_QornClient* engine, const char* remoteFolder, const char* localFolder,
                       const char* name, int32_t taskId, bool fileTime, bool continueMode);
bool AddFileDownloadTask(ZR_QornClient* engine, const char* remoteFolder, const char* localFolder,
                         const char* name, int32_t taskId, bool fileTime, bool continueMode);
bool AddJointDownloadTask(ZR_QornClient* engine, const char* nameList, const char* remoteFolder,
                          const char* localFolder, int32_t taskId, bool fileTime,
                          bool continueMode);
bool AddJointUploadTask(ZR_QornClient* engine, const char* remoteFolder, const char* nameList,
                        int32_t taskId, bool fileTime, bool continueMode);
// Folder tasks: false when a folder is missing. The upload is type 3 (tree) or 4 (mirror) by
// the mirror flag, the download -3 or -4.
bool AddDirUploadTask(ZR_QornClient* engine, const char* remoteFolder, const char* localFolder,
                      int32_t taskId, bool fileTime, uint8_t mirror, bool continueMode);
bool AddDirDownloadTask(ZR_QornClient* engine, const char* remoteFolder, const char* localFolder,
                        int32_t taskId, bool fileTime, uint8_t mirror, bool continueMode);
