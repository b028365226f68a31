// The file jobs of the io thread (remote copy) and of the automatic backup: the copy of one
// file, the mirror of one folder tree, and the rule that says when a backup run is due.
//
// Every open, copy, delete and folder walk acts below the share or backup folder the job
// names, through that folder's descriptor (platform::BoundedFolder): a symbolic link never
// leads a job out of the source or into the destination, and a linked folder is never
// entered.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/boundedfolder.h"

class ZR_QornSvr;
struct IoTask;

constexpr std::size_t kCopyBlockSize = 524288;  // the copy buffer from the memory pool

// Copies a type 0 io task's file (the source's size and modification time decide whether
// the destination is current). True when copied, current, or source and destination are
// one file; a failure raises the server's read or write failure counter and leaves the old
// destination as it was.
bool ioCopyFile(ZR_QornSvr& server, const IoTask& task, std::atomic<uint8_t>* stopRequest);

// Whether an automatic backup run is due at `now` (Unix seconds): at once on a request; or,
// with elapsed = now - lastRun, when (elapsed < 65 s or elapsed >= gap) and (the local hour
// is the execution hour or elapsed >= gap + one day).
bool backupIsDue(bool requested, int64_t now, int64_t lastRun, int localHour, int32_t gapHours,
                 int32_t execHour);

// The timer's backup decision at `now`: starts a run when one is due and none runs.
void startBackupWhenDue(ZR_QornSvr& server, bool backupValid, int64_t now);

// Mirrors the folder `source` into the folder `backup` (both as configured): new and changed
// files are copied, sub-folders made and walked, and with Backup_syncmode what the source no
// longer has is deleted from the backup. False when the pair cannot be walked (missing,
// unreadable, or one folder inside the other); failures below count and the walk goes on.
bool backupSyncFolder(ZR_QornSvr& server, const char* source, const char* backup,
                      std::span<char> buffer);

// Copies source/name to backup/name unless the backup's file is current (size, and with
// Backup_checktime the modification time); counts the outcome. True when copied or current.
bool backupCopyFile(ZR_QornSvr& server, const platform::BoundedFolder& source,
                    const platform::BoundedFolder& backup, std::string_view name,
                    std::span<char> buffer);
