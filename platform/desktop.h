// What the desktop programs ask of the user's session: the system's default locale as a
// locale number, and opening a web page or a folder in the user's own programs.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Locale numbers of the languages the programs know (the values the language choices
// compare with).
constexpr uint32_t kLocaleEnglishUs = 0x0409;
constexpr uint32_t kLocaleChineseTaiwan = 0x0404;
constexpr uint32_t kLocaleChineseChina = 0x0804;
constexpr uint32_t kLocaleChineseHongKong = 0x0C04;
constexpr uint32_t kLocaleChineseSingapore = 0x1004;
constexpr uint32_t kLocaleChineseMacao = 0x1404;

// The locale number of the session's message locale: the first set of LC_ALL, LC_MESSAGES
// and LANG, as "language[_REGION][.codeset][@modifier]". A language without a region gets
// its main region's number; an unknown language, "C", "POSIX" or no setting at all gives
// kLocaleEnglishUs.
uint32_t systemDefaultLocale();
// The same mapping for one locale name.
uint32_t localeNumber(const std::string& name);

// The account whose desktop opens pages and folders.
struct DesktopUser {
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::string name;
  std::string home;
  bool switchUser = false;  // true when the opener must change to this account first
};

// The user who sits at the desktop: the process's own user when it is not root; for a root
// process started through sudo, the user who called sudo (SUDO_UID, SUDO_GID). False for a
// root process with no such user: programs are never opened as root.
bool desktopUser(DesktopUser& out, std::string& why);

// Opens a web page or a folder with xdg-open as that user, detached (the call does not wait
// for the program). False with the reason when there is no desktop user or xdg-open could
// not be started.
bool openOnDesktop(const std::string& target, std::string& why);

}  // namespace platform
