// The system user a service runs as: made once at install, and taken by the service's process
// before its program starts, with the one capability a file service needs (binding ports
// below 1024) and no way to gain more.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct ServiceUser {
  std::string name;
  uint32_t uid = 0;
  uint32_t gid = 0;
  bool isRoot() const { return uid == 0; }
};

// Finds the user name: true with its ids.
bool findServiceUser(const std::string& name, ServiceUser& out);
// Finds the user name, or makes it as a system user with a group of the same name, no home
// folder and no login shell (useradd). 0 or an errno value with the reason in why.
int makeServiceUser(const std::string& name, ServiceUser& out, std::string& why);

// Gives path and, unless it is a link, everything below it to uid:gid, following no link.
// A file with more than one name is left as it is: another of its names may lie outside.
// 0 or the errno of the first failure.
// Paths in keep (as path + "/" + the names below it) are left as they are.
int giveTreeTo(const std::string& path, uint32_t uid, uint32_t gid,
               const std::vector<std::string>& keep = {});
// The first entry of the tree at path (links not followed) whose owner is neither root nor
// uid, "" when there is none.
std::string foreignEntry(const std::string& path, uint32_t uid);

// Whether the user can reach path (every folder above it) and read it, and also write it
// when write is set, as the system decides for that user (modes, groups, access lists): 0, or
// the errno with why naming the path that stopped it, its owner and mode. Needs root: the
// check runs in a child process that takes the user's ids.
int userCanUse(const ServiceUser& user, const std::string& path, bool write, std::string& why);

// Makes root the owner of a file that the service reads but must not change, with the
// user's group and mode (0640: the service reads it, nobody else). Refused (false, why) for
// anything but a plain file with one name: a link or a second name may lead to a file
// elsewhere.
bool keepFileForService(const std::string& path, const ServiceUser& user, unsigned mode,
                        std::string& why);

// Owner and mode of path (not followed when it is a link) in words: "owned by root:norvo,
// mode 0640"; "" when it cannot be read.
std::string ownerAndMode(const std::string& path);

// Turns the calling process (root) into the user: groups, group and user ids, a bounding set
// and ambient set that hold only the right to bind ports below 1024, and no_new_privs. Only
// system calls: it runs between fork and exec. 0 or the errno of the step that failed.
int becomeServiceUser(uint32_t uid, uint32_t gid);

}  // namespace platform
