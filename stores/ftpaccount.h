// ZR_FtpAccount: the table of the 32 stored accounts (plus the slot of a session that has
// not logged in) and the administrator tool's reader and writer of config/myaccount.ini.
//
// The service keeps one table in its server object; it fills it with its own reader, which
// follows different rules (the slot record, accountAt, maxPosition and the drive-form check
// here are shared by both).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "stores/inirw.h"

constexpr int kAccountSlotCount = 33;  // 32 stored accounts and the Unknown slot
constexpr int kStoredAccountCount = 32;
constexpr int kUnknownSlotIndex = 32;
constexpr int kAccountFileVersion = 2;             // Version_int that the writer stores
constexpr int32_t kSpeedLimitCeiling = 104857600;  // this or more reads as no limit (0)

constexpr std::size_t kUserNameMax = 128;
constexpr std::size_t kPasswordMax = 128;
constexpr std::size_t kPasswordHashLength = 64;
constexpr std::size_t kRespCodeMax = 128;
constexpr std::size_t kBackupDirMax = 359;
constexpr std::size_t kResourceFolderMax = 1000;
constexpr std::size_t kResourceFileMax = 999;
constexpr std::size_t kScrambledPasswordTextLimit =
    300;  // SPass_Word of this length or more is ignored
constexpr std::size_t kTypeNameMax = 15;

// Section and key names of myaccount.ini.
namespace account_keys {
inline constexpr char kHeadSection[] = "Norvo_Account_File";
inline constexpr char kVersion[] = "Version_int";
inline constexpr char kActive[] = "Active_Mode";
inline constexpr char kLevel[] = "Access_Level";
inline constexpr char kOutLevel[] = "Access_OutLevel";
inline constexpr char kShare[] = "Access_share";
inline constexpr char kUpload[] = "Access_upload";
inline constexpr char kSpeedLimit[] = "Access_speedlimit";
inline constexpr char kNetType[] = "Access_nettype";
inline constexpr char kNoWeb[] = "Access_NoWeb";
inline constexpr char kUserName[] = "User_Name";
inline constexpr char kRespCode[] = "User_Respcode";
inline constexpr char kPassword[] = "Pass_Word";
inline constexpr char kScrambledPassword[] = "SPass_Word";
inline constexpr char kPasswordHash[] = "Pass_Word256";
inline constexpr char kBackupDir[] = "Backup_dir";
}  // namespace account_keys

// One account. Texts are NUL-terminated UTF-8 in fixed arrays.
struct ZR_AccountSlot {
    uint8_t lastLoginV6 = 0;            // set at each successful login: 1 IPv6, 0 IPv4
    uint8_t active = 0;                 // Active_Mode
    uint8_t shareAccess = 1;            // Access_share
    int32_t slotIndex = 0;              // 0 to 32
    int32_t accessLevel = 0;            // Access_Level: sessions that count as local
    int32_t outAccessLevel = -1;        // Access_OutLevel: every other session
    int32_t upload = 0;                 // Access_upload
    int32_t speedLimit = 0;             // Access_speedlimit
    int32_t netType = 0;                // Access_nettype
    int32_t noWeb = 0;                  // Access_NoWeb
    uint32_t userNameKey = 0;           // userNameKeyOf(userName)
    int64_t lastLoginTime = 0;          // seconds since 1970; below 1 means never
    uint8_t lastLoginAddress[16] = {};  // IPv4 in the first 4 bytes, or the IPv6 bytes
    char userName[kUserNameMax + 1] = {};
    char password[kPasswordMax + 1] = {};             // the clear password
    char passwordHash[kPasswordHashLength + 1] = {};  // lower-case hex SHA-256 with the salt
    char respCode[kRespCodeMax + 1] = {};
    char backupDir[kBackupDirMax + 1] = {};
    char resourceFolder[kResourceFolderMax + 1] = {};  // service only: folder at the last SAVS
    char resourceFile[kResourceFileMax + 1] = {};      // service only: parameter of the last SAVS
    char typeName[kTypeNameMax + 1] = {};
    uint8_t passwordFromScrambled = 0;  // the password was read from SPass_Word
};

// Section name of a stored slot (0 to 31) in myaccount.ini; null for any other index.
const char* accountSectionName(int index, char* buf, std::size_t size);
// Type name of a slot (0 to 32): Admin, Guest, ..., User_1 to User_24, Unknown.
std::string accountTypeName(int index);
// The 32-bit key of a user name.
uint32_t userNameKeyOf(const char* userName);
// 64 lower-case hex characters of SHA-256 over the password and the program text.
void accountPasswordHash(const char* password, char out[kPasswordHashLength + 1]);

class ZR_FtpAccount {
public:
    ZR_FtpAccount() = default;
    ZR_FtpAccount(const ZR_FtpAccount&) = delete;
    ZR_FtpAccount& operator=(const ZR_FtpAccount&) = delete;
    virtual ~ZR_FtpAccount() = default;

    // Allocates the 33 slots with their defaults; false when the memory is missing.
    bool initSlots();

    // Administrator tool's reader: false only for a null path; a missing file reads as 32
    // inactive accounts.
    bool loadAccountFile(const char* path);
    bool load(const char* path) { return loadAccountFile(path); }
    bool readAccountSection(const ZR_IniRW* ini, int index, const char* section);
    bool writeAccountSection(ZR_IniRW* ini, int index, const char* section);
    // Writes the table into the file, keeping every line it does not set. False for a
    // null path, when the table is missing, or when the file could not be written (the
    // old file then stays as it was). A new file is readable by its owner only.
    bool saveAccountFile(const char* path);

    // Slot of index 0 to 31; the Unknown slot for every other index; null without slots.
    ZR_AccountSlot* accountAt(int index);
    const ZR_AccountSlot* accountAt(int index) const;
    // One more than the index of the highest active slot (0 when none); stored.
    int32_t maxPosition();
    // Local folder in drive form: an absolute path (leading '/') without "../", "/..",
    // "//" and without the characters " * : < > ? \ |.
    static bool isAbsoluteLocalPath(const char* text);

    const std::string& lastError() const { return lastError_; }
    // Set by loadAccountFile when the file is past the ini engine's limits: why
    // saveAccountFile will refuse to save over it (reason kWithin otherwise), and the same in
    // English words.
    const ZR_IniLimit& readLimit() const { return readLimit_; }
    std::string readWarning() const { return ZR_IniRW::limitText(readLimit_); }

    uint8_t slotsReady = 0;
    uint8_t hashMode = 0;  // check logins against the password hash
    int32_t fileVersion = kAccountFileVersion;
    int32_t highestPosition = kStoredAccountCount;
    std::unique_ptr<ZR_AccountSlot[]> slots;

private:
    std::string lastError_;
    ZR_IniLimit readLimit_;
};
