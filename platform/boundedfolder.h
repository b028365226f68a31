// File access below one folder that a path from outside must not leave: a share, a backup
// folder, a map's folder.
//
//   platform::BoundedFolder share;
//   if (share.open("/srv/media") != 0) ...;                 // the folder from the settings
//   platform::FileHandle f;
//   share.openFile("films/a.mkv", platform::kOpenRead, f);  // resolved below /srv/media only
//
// Every call resolves its relative path beneath the folder's own descriptor and acts on the
// object it resolved, never on a path resolved again later: a symbolic link put in place of
// a file or a parent folder between a check and the use cannot lead outside. Links are
// followed while they stay at or below the folder (relative or absolute ones alike); one that
// leads outside gives EXDEV. Calls that create, remove or rename resolve the parent folder
// that way and then act on the last name inside it, never following a link there (a link
// itself is removed or renamed, not what it names).
//
// Paths are relative and '/'-separated ("a/b.txt"; leading '/' are skipped); "" names the
// folder itself. Results are 0 or an errno value, as in file.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace platform {

// A folder as it was found once: its real path (no link in any component) and its device and
// inode. A folder opened later by this record is the very folder found then.
struct FolderIdentity {
  std::string path;
  uint64_t device = 0;
  uint64_t inode = 0;
};

// Finds the folder that path names now, links in it followed: 0 or errno (ENOTDIR when it is
// no folder).
int identifyFolder(const char* path, FolderIdentity& out);

class BoundedFolder {
 public:
  // Opens the folder that bounds the other calls. A link in the folder's own path is
  // followed: that path comes from the settings, not from a client.
  int open(const char* folder);
  // Opens the folder `name` (one name, no '/') directly inside parent, never through a link
  // (ELOOP or ENOTDIR for a link there): a walk that goes down this way stays below the folder
  // it started from, whatever links it meets.
  int openChild(const BoundedFolder& parent, std::string_view name);
  // Opens the folder of a record made by identifyFolder through its real path, following no
  // link in any component: ELOOP when a component is a link now, ESTALE when the path leads
  // to another folder than the one found then (moved away and made anew, say).
  int openIdentified(const FolderIdentity& id);
  bool valid() const { return fd_.valid(); }
  // True while path names this folder (the same device and inode; links in path followed).
  bool isAt(const char* path) const;
  void close() { fd_.reset(); }
  int fd() const { return fd_.fd(); }
  // A path that names this very folder through its descriptor, for calls that take a path:
  // a name joined to it is looked up in the folder that was opened, wherever it is now, and
  // never through a link put in its old place. Empty when the folder is not open.
  std::string pathThrough() const;

  // Opens a file with file.h's kOpen* flags (kOpenOneWriter and kOpenPathOnly included).
  // A file that kOpenCreate may create is never reached through a link in its last name.
  // Unless kOpenPathOnly, only a regular file opens (EINVAL for a FIFO, a device, a socket
  // or a folder), and the open never waits for a peer of a FIFO. With opened, the status of
  // the file as it was opened comes back too (before kOpenTruncate empties it).
  int openFile(std::string_view rel, unsigned flags, FileHandle& out, unsigned mode = kModeDefault,
               FileStat* opened = nullptr) const;
  // A readable folder descriptor (for forEachDirEntryIn); "" is the folder itself.
  int openFolder(std::string_view rel, FileHandle& out) const;
  // Status of what rel names, links inside followed.
  int stat(std::string_view rel, FileStat& out) const;
  // Makes one folder (its parent must exist; EEXIST when something is there) and, unless
  // modifyTime is kKeepTime, gives it that modification time (a failure there is ignored).
  int makeDir(std::string_view rel, int64_t modifyTime = kKeepTime,
              unsigned mode = kModeDirDefault) const;
  // Removes a file or a link (a folder gives EISDIR).
  int removeFile(std::string_view rel) const;
  // Removes a file, a link, or a folder with everything below it, never following a link.
  // The folder itself ("") cannot be removed this way (EINVAL).
  int deleteTree(std::string_view rel) const;
  // Renames from to to, both below the folder; EEXIST when to exists.
  int renameNoReplace(std::string_view from, std::string_view to) const;
  // Whether a new file may be made where rel names one: 0, or the errno the system would
  // refuse it with (EACCES for the folder's mode or a confinement, EROFS, ENOENT for a
  // missing parent). Probed with an unnamed file that goes at once, so that nothing appears;
  // 0 where the file system has no unnamed files.
  int mayMakeFile(std::string_view rel) const;
  // The folder that holds rel's last name, resolved below this folder, and that name; for
  // calls that act on the name inside it (never following a link there).
  int openParent(std::string_view rel, FileHandle& parent, std::string& name) const;

 private:
  int resolve(std::string_view rel, int systemFlags, unsigned mode, FileHandle& out) const;
  int resolveByRealPath(const std::string& path, int systemFlags, unsigned mode,
                        FileHandle& out) const;
  bool holdsByRealPath(int fd) const;

  FileHandle fd_;
};

}  // namespace platform
