/*
 * Moves a fixed table of account slots to and from an ini file, one section per slot, and derives
 * the labels, name key and password hash that belong to a slot. Loading creates the table if
 * needed, then fills each stored slot from its section. Saving first loads the existing file, lays
 * the slots over it and writes the result with one save. Both directions use the same
 * index-to-section mapping, so the index is a slot's identity on disk.
 */
#include "stores/ftpaccount.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundations/digest.h"
#include "foundations/programtext.h"
#include "foundations/utf8path.h"
#include "stores/inirw.h"
#include "stores/storefile.h"
#include "stores/storetext.h"

namespace {

// Indexed by slot number and parallel to kFixedTypes. Reordering the names would make existing
// files load into other slots.
constexpr const char* kFixedSections[8] = {"User_admin",   "User_guest", "User_temp",
                                           "User_friend",  "User_child", "User_parent",
                                           "User_monitor", "User_proxy"};
constexpr const char* kFixedTypes[8] = {"Admin", "Guest",  "Temp",    "Friend",
                                        "Child", "Parent", "Monitor", "Proxy"};

void setSlotDefaults(ZR_AccountSlot& s, int index) {
    s = ZR_AccountSlot{};
    s.slotIndex = index;
    zr_store::copyToArray(s.typeName, sizeof s.typeName, accountTypeName(index));
}

// A numeric key: leading blanks skipped, a decimal number, else the default.
int32_t intKey(const ZR_IniRW& ini, const char* section, const char* key, int32_t def) {
    return ini.getInt(section, key, def);
}

// A text key of 1 to limit characters (counted before the trailing blanks go).
void textKey(const ZR_IniRW& ini, const char* section, const char* key, std::size_t limit,
             char* dst, std::size_t size) {
    std::string t;
    zr_store::boundedText(ini.getValue(section, key), limit, t);
    zr_store::copyToArray(dst, size, t);
}

// The clear password of a section's SPass_Word, when it holds a usable one.
bool scrambledPasswordOf(const ZR_IniRW& ini, const char* section, std::string& clear) {
    clear.clear();
    const char* raw = ini.getValue(section, account_keys::kScrambledPassword);
    if (raw == nullptr) return false;
    while (zr_store::isSpace(*raw)) ++raw;
    // Measured after the leading blanks but with trailing ones still counted. Text at the limit or
    // above counts as no scrambled password, and the reader then falls back to the plain key.
    if (std::strlen(raw) >= kScrambledPasswordTextLimit) return false;
    std::string hex;
    zr_store::boundedText(raw, kScrambledPasswordTextLimit, hex);
    return zr_store::descrambleHexText(hex, clear);
}

// Cuts the name at the first .BACK, wherever it stands, then at the first .back: "anna.BACK2"
// becomes "anna". Mixed case such as ".Back" is left alone.
void cutBackSuffix(char* name) {
    if (char* p = std::strstr(name, ".BACK")) *p = '\0';
    if (char* p = std::strstr(name, ".back")) *p = '\0';
}

}  // namespace

const char* accountSectionName(int index, char* buf, std::size_t size) {
    if (index < 0 || index >= kStoredAccountCount || buf == nullptr || size == 0) return nullptr;
    if (index < 8) {
        std::snprintf(buf, size, "%s", kFixedSections[index]);
    } else {
        // Numbering restarts after the eight fixed slots: index 8 gives User_user1 and index 31
        // gives User_user24.
        std::snprintf(buf, size, "User_user%d", index - 7);
    }
    return buf;
}

std::string accountTypeName(int index) {
    if (index >= 0 && index < 8) return kFixedTypes[index];
    if (index >= 8 && index < kStoredAccountCount) return "User_" + std::to_string(index - 7);
    return "Unknown";
}

// XORs the bytes into the four bytes of a 32-bit word, lowest first, inverts the word after each
// fourth byte, and adds the length at the end. "AB" gives 0x4241 + 2 = 0x4243; "ABCD" gives
// 0x44434241, inverted to 0xBBBCBDBE, plus 4 = 0xBBBCBDC2. Null and empty names give 0. Different
// names can share a key, so equal keys do not prove equal names.
uint32_t userNameKeyOf(const char* userName) {
    if (userName == nullptr) return 0;
    uint32_t v = 0;
    int p = 0;
    std::size_t n = 0;
    for (const char* c = userName; *c; ++c, ++n) {
        v ^= static_cast<uint32_t>(static_cast<uint8_t>(*c)) << (8 * p);
        if (++p == 4) {
            v = ~v;
            p = 0;
        }
    }
    return static_cast<uint32_t>(n) + v;
}

// The program text is appended before hashing, so a change to that text would leave stored hashes
// unmatched. A null password hashes like an empty one.
void accountPasswordHash(const char* password, char out[kPasswordHashLength + 1]) {
    std::string salted = password ? password : "";
    salted.append(kProgramText, kProgramTextLength);
    sha256Hex(salted.data(), salted.size(), out);
    std::fill(salted.begin(), salted.end(), '\0');
}

bool ZR_FtpAccount::initSlots() {
    // Cleared first so that a failed allocation leaves the table marked not ready. hashMode is
    // reset too, so a caller that wants hashes must set it after the slots exist, not before the
    // first load.
    slotsReady = 0;
    hashMode = 0;
    slots.reset(new (std::nothrow) ZR_AccountSlot[kAccountSlotCount]);
    if (!slots) return false;
    for (int i = 0; i < kAccountSlotCount; ++i) setSlotDefaults(slots[i], i);
    slotsReady = 1;
    return true;
}

ZR_AccountSlot* ZR_FtpAccount::accountAt(int index) {
    if (!slots) return nullptr;
    // An index outside the stored range lands on the shared Unknown slot, so a non-null result
    // does not show that the index was valid.
    if (index < 0 || index >= kStoredAccountCount) index = kUnknownSlotIndex;
    return &slots[index];
}

const ZR_AccountSlot* ZR_FtpAccount::accountAt(int index) const {
    return const_cast<ZR_FtpAccount*>(this)->accountAt(index);
}

// Gaps are included: with only slots 0 and 5 active the result is 6, so a loop up to it must still
// test active.
int32_t ZR_FtpAccount::maxPosition() {
    int32_t highest = 0;
    if (slots)
        for (int i = 0; i < kStoredAccountCount; ++i)
            if (slots[i].active) highest = i + 1;
    highestPosition = highest;
    return highest;
}

bool ZR_FtpAccount::isAbsoluteLocalPath(const char* text) {
    // Security: a backup folder or share must be a plain absolute folder; ".." steps,
    // doubled separators and characters that other file systems or tools give meaning
    // would let one setting name a place other than the one it shows.
    if (text == nullptr || text[0] != '/') return false;
    // The "/.." test catches a path that ends in "..", which "../" misses. It also refuses names
    // that merely begin with two dots, as in "/srv/..old".
    if (std::strstr(text, "../") || std::strstr(text, "/..") || std::strstr(text, "//"))
        return false;
    return std::strpbrk(text, "\"*:<>?\\|") == nullptr;
}

bool ZR_FtpAccount::loadAccountFile(const char* path) {
    if (path == nullptr) return false;
    if (!slots && !initSlots()) return false;
    ZR_IniRW ini;
    // A failed load does not end the read: the keys are then absent and the slots take the
    // defaults given for each key.
    ini.load(path);
    readLimit_ = ini.limit();
    fileVersion =
        ini.getInt(account_keys::kHeadSection, account_keys::kVersion, kAccountFileVersion);
    char section[32];
    for (int i = 0; i < kStoredAccountCount; ++i)
        readAccountSection(&ini, i, accountSectionName(i, section, sizeof section));
    return true;
}

bool ZR_FtpAccount::readAccountSection(const ZR_IniRW* ini, int index, const char* section) {
    if (index < 0 || index >= kStoredAccountCount || !slots || ini == nullptr || section == nullptr)
        return false;
    using namespace account_keys;
    ZR_AccountSlot& s = slots[index];

    s.active = intKey(*ini, section, kActive, 0) != 0;
    s.accessLevel = intKey(*ini, section, kLevel, 0);
    s.outAccessLevel = intKey(*ini, section, kOutLevel, -1);
    s.shareAccess = intKey(*ini, section, kShare, 1) != 0;
    s.upload = intKey(*ini, section, kUpload, 0);
    s.speedLimit = intKey(*ini, section, kSpeedLimit, 0);
    // The ceiling and above mean unlimited: 104857600 becomes 0 while 104857599 is kept.
    if (s.speedLimit >= kSpeedLimitCeiling) s.speedLimit = 0;
    s.netType = intKey(*ini, section, kNetType, 0);
    s.noWeb = intKey(*ini, section, kNoWeb, 0);

    textKey(*ini, section, kUserName, kUserNameMax, s.userName, sizeof s.userName);
    textKey(*ini, section, kRespCode, kRespCodeMax, s.respCode, sizeof s.respCode);
    // The suffix must go before the key is computed, or userNameKey would not match the shortened
    // name.
    cutBackSuffix(s.userName);
    s.userNameKey = userNameKeyOf(s.userName);

    s.password[0] = '\0';
    s.passwordFromScrambled = 0;
    // Hash mode loads only the hash and leaves the clear password empty. Otherwise the scrambled
    // form is tried first, the plain key is the fallback, and the slot's passwordHash is not
    // touched.
    if (hashMode) {
        std::string h;
        zr_store::boundedText(ini->getValue(section, kPasswordHash), kPasswordMax, h);
        zr_store::copyToArray(s.passwordHash, sizeof s.passwordHash,
                              h.size() == kPasswordHashLength ? h : "");
    } else {
        std::string clear;
        if (scrambledPasswordOf(*ini, section, clear)) {
            zr_store::copyToArray(s.password, sizeof s.password, clear);
            s.passwordFromScrambled = 1;
        }
        std::fill(clear.begin(), clear.end(), '\0');
        if (s.password[0] == '\0')
            textKey(*ini, section, kPassword, kPasswordMax, s.password, sizeof s.password);
    }

    s.backupDir[0] = '\0';
    if (const char* raw = ini->getValue(section, kBackupDir)) {
        std::string dir;
        zr_store::boundedText(raw, kBackupDirMax, dir);
        // Backslashes are converted first because isAbsoluteLocalPath refuses them. "\srv\bak\"
        // becomes "/srv/bak", while a lone "/" keeps its slash. A folder that does not exist at
        // load time leaves backupDir empty.
        for (char& c : dir)
            if (c == '\\') c = '/';
        if (dir.size() >= 2 && dir.back() == '/') dir.pop_back();
        if (!dir.empty() && isAbsoluteLocalPath(dir.c_str()) &&
            utf8PathType(dir.c_str()) == kPathFolder)
            zr_store::copyToArray(s.backupDir, sizeof s.backupDir, dir);
    }
    return true;
}

bool ZR_FtpAccount::writeAccountSection(ZR_IniRW* ini, int index, const char* section) {
    if (index < 0 || index >= kStoredAccountCount || !slots || ini == nullptr || section == nullptr)
        return false;
    using namespace account_keys;
    ZR_AccountSlot& s = slots[index];
    char num[16];
    bool ok = true;
    auto setNum = [&](const char* key, int32_t v) {
        std::snprintf(num, sizeof num, "%d", v);
        // setValue stands left of && so that it still runs after an earlier failure; the other
        // keys are set, but the result stays false.
        ok = ini->setValue(section, key, num) && ok;
    };
    setNum(kActive, s.active ? 1 : 0);
    setNum(kLevel, s.accessLevel);
    setNum(kOutLevel, s.outAccessLevel);
    setNum(kShare, s.shareAccess ? 1 : 0);
    setNum(kUpload, s.upload);
    setNum(kSpeedLimit, s.speedLimit);
    setNum(kNetType, s.netType);
    setNum(kNoWeb, s.noWeb);
    ok = ini->setValue(section, kUserName, s.userName) && ok;
    ok = ini->setValue(section, kRespCode, s.respCode) && ok;
    // A password kept in its scrambled form and not changed stays only in that form.
    std::string stored;
    // Decodes what the file still holds, so it has to come before storePassword works on the same
    // keys.
    const bool scrambledValid = scrambledPasswordOf(*ini, section, stored);
    ok = zr_store::storePassword(*ini, section, kPassword, kScrambledPassword,
                                 scrambledValid ? &stored : nullptr, s.password) &&
         ok;
    std::fill(stored.begin(), stored.end(), '\0');
    // With an empty password the hash already in the slot is written back, which preserves one
    // loaded in hash mode.
    if (s.password[0] != '\0') accountPasswordHash(s.password, s.passwordHash);
    ok = ini->setValue(section, kPasswordHash, s.passwordHash) && ok;
    ok = ini->setValue(section, kBackupDir, s.backupDir) && ok;
    return ok;
}

bool ZR_FtpAccount::saveAccountFile(const char* path) {
    lastError_.clear();
    if (path == nullptr || *path == '\0') {
        lastError_ = "no file name";
        return false;
    }
    if (!slots) {
        lastError_ = "no account table";
        return false;
    }
    ZR_IniRW ini;
    ini.autoSave = 0;  // one explicit save; its result is the result
    ini.newFileMode = ZR_IniRW::kSecretFileMode;
    // A file that exists but cannot be read must not be replaced by one that holds only
    // our keys: everything else in it would be lost.
    if (!ini.load(path) && zr_store::pathExists(path)) {
        lastError_ = std::string("cannot read ") + path;
        return false;
    }
    char num[16];
    std::snprintf(num, sizeof num, "%d", kAccountFileVersion);
    ini.setValue(account_keys::kHeadSection, account_keys::kVersion, num);
    char section[32];
    bool ok = true;
    for (int i = 0; i < kStoredAccountCount; ++i)
        ok = writeAccountSection(&ini, i, accountSectionName(i, section, sizeof section)) && ok;
    if (!ok) {
        // Nothing is written rather than a file that lacks some of the table.
        lastError_ = "a value could not be stored: " + ini.lastError();
        return false;
    }
    if (!ini.save()) {
        lastError_ = ini.lastError();
        return false;
    }
    return true;
}
