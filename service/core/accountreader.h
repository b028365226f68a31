// The service's readers of config/myaccount.ini and config/myshare.txt. They follow the
// administrator tool's readers (stores/) but differ in what they read and accept: the service
// reads only the password form its hash mode (Use_accountsha) checks, keeps a backup folder
// only when it exists, and accepts share lines with one number. The server calls them once,
// before the first session; afterwards the tables are only read.
#pragma once

#include <string>
#include <vector>

class ZR_FtpAccount;
class ZR_FtpResource;
class ZR_IniRW;

// Reads the 32 account sections into table (its slots are made when missing; table.hashMode
// must be set first). False only for a null path or when the slots cannot be made; a missing
// file reads as 32 inactive accounts. notes, when given, receives one "Warning: ...\r\n" line
// for each section that is no account section, each active account left out (no user name or
// password) and each backup folder that cannot be used.
bool loadServiceAccountFile(ZR_FtpAccount& table, const char* path,
                            std::vector<std::string>* notes = nullptr);
// One section into slot index (0 to 31). False for an index of 32 or more, no slots, no ini
// or no section name.
bool readServiceAccountSection(ZR_FtpAccount& table, const ZR_IniRW* ini, int index,
                               const char* section, std::vector<std::string>* notes = nullptr);
// A share left out because its folder exists but the process cannot read it.
struct ZR_UnreadableShare {
    std::string name, folder;
    int error = 0;  // the system's reason
};
// True when at least one share was read. notes, when given, receives one "Warning: ...\r\n"
// line for each share line left out, with its line number and the reason; unreadable, when
// given, the shares left out for a folder that exists but cannot be read.
bool loadServiceShareFile(ZR_FtpResource& table, const char* path,
                          std::vector<std::string>* notes = nullptr,
                          std::vector<ZR_UnreadableShare>* unreadable = nullptr);
