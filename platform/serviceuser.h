// The system user a service runs as: made once at install, and taken by the service's process
// before its program starts, with the one capability a file service needs (binding ports
// below 1024) and no way to gain more.
#pragma once

#include <cstdint>
#include <string>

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
int giveTreeTo(const std::string& path, uint32_t uid, uint32_t gid);

// Turns the calling process (root) into the user: groups, group and user ids, a bounding set
// and ambient set that hold only the right to bind ports below 1024, and no_new_privs. Only
// system calls: it runs between fork and exec. 0 or the errno of the step that failed.
int becomeServiceUser(uint32_t uid, uint32_t gid);

}  // namespace platform
