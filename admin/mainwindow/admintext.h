// The administrator tool's fixed numbers and texts: version, menu and key ids, the language
// keys with their built-in English defaults, and the lines and status words it shows.
#pragma once

#include <cstdint>

#include "platform/servicemanager.h"
#include "stores/inirw.h"

namespace admin {

// Version of the tool (title "4.30") and of its release.
constexpr unsigned kVersionMajor = 4;
constexpr unsigned kVersionMinor = 30;
constexpr unsigned kReleaseYear = 2026;
constexpr unsigned kReleaseMonth = 10;
constexpr unsigned kReleaseNumber = 1022;

// Menu items.
enum MenuId : int {
    kIdInstall = 1801,
    kIdStart = 1802,
    kIdStop = 1803,
    kIdUninstall = 1804,
    kIdSetting = 1805,
    kIdAccount = 1806,
    kIdResource = 1807,
    kIdRefresh = 1808,
    kIdFirewall = 1809,
    // Ids of the accelerator keys, which have no menu item.
    kIdKeyRefresh = 1810,
    kIdKeyHelp = 1811,
    kIdKeyWebsite = 1812,
    kIdKeyFolder = 1813,
    kIdKeyNothing = 1814,
    // System exit. Not the toolkit's stock exit id (5006): wxGTK would give that item a stock
    // Ctrl+Q accelerator that closes the tool at one key press.
    kIdExit = 1815,
};

// One menu item: id, key in section Main_Menu, built-in text.
struct MenuItemText {
    int id;
    const char* key;
    const char* text;
};
inline constexpr MenuItemText kMenuItems[] = {
    {kIdInstall, "Menu_Install", "Install service"},
    {kIdStart, "Menu_Start", "Start service"},
    {kIdStop, "Menu_Stop", "Stop service"},
    {kIdUninstall, "Menu_Uninstall", "Uninstall service"},
    {kIdSetting, "Menu_Setting", "Service config"},
    {kIdAccount, "Menu_Account", "Service account"},
    {kIdResource, "Menu_Resource", "Service resource"},
    {kIdRefresh, "Menu_Refresh", "Refresh service"},
    {kIdFirewall, "Menu_Firewall", "Reset firewall"},
    {kIdExit, "Menu_Exit", "System exit"},
};

// Accelerator keys: Ctrl+Alt with these characters.
struct KeyCommand {
    char key;
    int id;
};
inline constexpr KeyCommand kKeyCommands[] = {
    {'r', kIdKeyRefresh}, {'h', kIdKeyHelp},    {'w', kIdKeyWebsite},
    {'1', kIdKeyFolder},  {'2', kIdKeyNothing},
};

// Language files and their sections and keys.
inline constexpr char kLanguageChoiceFile[] = "/config/Langset.ini";
inline constexpr char kLanguageChoiceSection[] = "Language_set";
inline constexpr char kLanguageChoiceKey[] = "Default_language";
inline constexpr char kLanguageFileChinese[] = "/config/nvalang_cn.ini";
inline constexpr char kLanguageFileEnglish[] = "/config/nvalang_en.ini";
constexpr int kLanguageAutomatic = 0;
constexpr int kLanguageChinese = 1;
constexpr int kLanguageEnglish = 2;

inline constexpr char kSectionTitle[] = "Common_Title";
inline constexpr char kKeyProgramTitle[] = "Program_title";
inline constexpr char kDefaultProgramTitle[] = "NorvoAdmin program";
// Follows the title, with the folder, when the tool edits another program's settings.
inline constexpr char kKeyEditingTitle[] = "Editing_title";
inline constexpr char kDefaultEditingTitle[] = "settings of the service in";
inline constexpr char kSectionMenu[] = "Main_Menu";
inline constexpr char kKeyMenuTitle[] = "Menu_MainTxt";
inline constexpr char kSectionDialog[] = "Dlg_String";
inline constexpr char kKeyAutoBootBody[] = "String_AutoBootBody";
inline constexpr char kDefaultAutoBootBody[] =
    "Start the norvo service at every boot? Yes installs and enables the systemd unit "
    "Norvo_Service.service.";
inline constexpr char kKeyAutoBootHead[] = "String_AutoBootHead";
inline constexpr char kDefaultAutoBootHead[] = "Auto start";
// The install question's title names the program it registers: "Auto start - <program>".
inline constexpr char kKeyUninstallBody[] = "String_UninstallBody";
inline constexpr char kDefaultUninstallBody[] =
    "Uninstall the norvo service? A running service is stopped first; its settings in config/ "
    "stay.";
inline constexpr char kKeyUninstallHead[] = "String_UninstallHead";
inline constexpr char kDefaultUninstallHead[] = "Uninstall service";
inline constexpr char kKeyFireWallBody[] = "String_FireWallBody";
inline constexpr char kDefaultFireWallBody[] =
    "Reset the firewall rules? The nftables table inet norvo gets one accept rule for each port of "
    "the service, in place of the old ones.";
inline constexpr char kKeyRestartBody[] = "String_RestartBody";
inline constexpr char kDefaultRestartBody[] =
    "The settings are saved. The service reads them only when it starts: restart it now to use "
    "them?";
inline constexpr char kKeyRestartHead[] = "String_RestartHead";
inline constexpr char kDefaultRestartHead[] = "Restart service";
inline constexpr char kKeyFireWallHead[] = "String_FireWallHead";
inline constexpr char kDefaultFireWallHead[] = "Reset firewall?";

// The editors' refusals, questions and failures: key in section Editor_Check, English text
// whose %s stand for the values in the order given.
struct EditorText {
    const char* key;
    const char* text;
};
inline constexpr char kSectionEditorCheck[] = "Editor_Check";
namespace editor_text {
inline constexpr EditorText kNothingSaved{"Check_NothingSaved", "Nothing was saved."};
inline constexpr EditorText kCreateFile{"Ask_CreateFile", "The file %s does not exist. Create it?"};
inline constexpr EditorText kCreateFileHead{"Ask_CreateFileHead", "Save"};
inline constexpr EditorText kDiscard{"Ask_Discard", "The changes are not saved. Discard them?"};
inline constexpr EditorText kDiscardHead{"Ask_DiscardHead", "Discard changes"};
// %s: the file, the reason.
inline constexpr EditorText kSettingsNotSaved{"Check_SettingsNotSaved",
                                              "The settings could not be saved to %s: %s"};
inline constexpr EditorText kAccountsNotSaved{"Check_AccountsNotSaved",
                                              "The accounts could not be saved to %s: %s"};
inline constexpr EditorText kSharesNotSaved{"Check_SharesNotSaved",
                                            "The shares could not be saved to %s: %s"};
// %s: the file, the reason. A save in place whose file could not be made the service's.
inline constexpr EditorText kSavedNotKept{
    "Check_SavedNotKept",
    "%s was saved, but could not be made root's and readable by the service alone: %s"};
// The line after a failed save.
inline constexpr EditorText kDialogKeeps{"Check_DialogKeeps", "The dialog keeps your changes."};
inline constexpr EditorText kListKeeps{"Check_ListKeeps", "The list keeps your changes."};
// %s: the length, the longest kept.
inline constexpr EditorText kUserNameTooLong{
    "Check_UserNameTooLong",
    "The user name is %s bytes long; the account file keeps at most %s bytes."};
inline constexpr EditorText kPasswordTooLong{
    "Check_PasswordTooLong",
    "The password is %s bytes long; the account file keeps at most %s bytes."};
inline constexpr EditorText kRespCodeTooLong{
    "Check_RespCodeTooLong",
    "The response code is %s bytes long; the account file keeps at most %s bytes."};
inline constexpr EditorText kBackupTooLong{
    "Check_BackupTooLong",
    "The backup folder is %s bytes long; the account file keeps at most %s bytes."};
// %s: the folder.
inline constexpr EditorText kBackupNotAbsolute{
    "Check_BackupNotAbsolute",
    "The backup folder must be an absolute path without \"..\", \"//\" or any of * : < > ? \\ "
    "|: %s"};
inline constexpr EditorText kBackupMissing{"Check_BackupMissing",
                                           "The backup folder is not an existing folder: %s"};
// %s: the account's number (and the other account's).
inline constexpr EditorText kUserNameEmpty{"Check_UserNameEmpty",
                                           "The user name of the enabled account %s is empty."};
inline constexpr EditorText kPasswordEmpty{"Check_PasswordEmpty",
                                           "The password of the enabled account %s is empty."};
inline constexpr EditorText kUserNameTaken{
    "Check_UserNameTaken", "The user name \"%s\" of account %s is already the name of account %s."};
// %s: the length, the longest kept.
inline constexpr EditorText kShareNameTooLong{
    "Check_ShareNameTooLong", "The share name is %s bytes long; at most %s are kept."};
// %s: the name.
inline constexpr EditorText kShareNameNoFile{
    "Check_ShareNameNoFile",
    "The share name must be usable as a file name (none of \" * / : < > ? \\ |, not \".\" or "
    "\"..\"): %s"};
inline constexpr EditorText kShareNoFolder{"Check_ShareNoFolder",
                                           "The share %s has no local folder."};
// %s: the folder.
inline constexpr EditorText kShareNotAbsolute{
    "Check_ShareNotAbsolute",
    "The local folder must be an absolute path without \"..\", \"//\" or any of * : < > ? \\ "
    "|: %s"};
inline constexpr EditorText kShareMissing{"Check_ShareMissing",
                                          "The local folder is not an existing folder: %s"};
// %s: the name, the other share's number.
inline constexpr EditorText kShareNameTaken{
    "Check_ShareNameTaken", "The share name \"%s\" is already the name of share %s."};
// %s: the most shares, the name not added.
inline constexpr EditorText kShareListFull{
    "Check_ShareListFull",
    "The list holds %s shares, as many as the service reads; %s was not added."};
// Why a settings or account file read is past the ini reader's limits (its frame's %s: the
// file, the reason); the English texts are the store's.
inline constexpr EditorText kPastLimits{"Check_PastLimits", kIniLimitEnglish.frame};
inline constexpr EditorText kPastLimitsBytes{"Check_PastLimitsBytes",
                                             kIniLimitEnglish.tooManyBytes};
inline constexpr EditorText kPastLimitsLine{"Check_PastLimitsLine", kIniLimitEnglish.lineTooLong};
inline constexpr EditorText kPastLimitsLines{"Check_PastLimitsLines",
                                             kIniLimitEnglish.tooManyLines};
}  // namespace editor_text

// Lines of the information list, with their keys in section Info_String.
inline constexpr char kSectionInfo[] = "Info_String";
inline constexpr char kKeyNoConfigDir[] = "Info_NoConfigDir";
inline constexpr char kLineNoConfigDir[] = "Error:config directory not found!";
// %s: the program folder.
inline constexpr char kKeyInstallNoConfig[] = "Info_InstallNoConfig";
inline constexpr char kLineInstallNoConfig[] =
    "Install refused: %s has no config/ folder, where the service reads its settings";
inline constexpr char kKeySavedNextStart[] = "Info_SavedNextStart";
inline constexpr char kLineSavedNextStart[] =
    "Settings saved: the service uses them from its next start";
// The help lines: key in section Info_String, built-in text.
struct InfoLine {
    const char* key;
    const char* text;
};
inline constexpr InfoLine kHelpLines[] = {
    {"Info_HelpRefresh", "Ctrl alt R = Refresh config and service status"},
    {"Info_HelpWebsite", "Ctrl alt W = Show website"},
    {"Info_HelpHelp", "Ctrl alt H = Show help information"},
    {"Info_HelpOne", "Ctrl alt 1 = function one for some os"},
    {"Info_HelpTwo", "Ctrl alt 2 = function two for some os"},
};
inline constexpr InfoLine kLineNoWebsite = {"Info_NoWebsite",
                                            "Ctrl alt W: this build names no website; the "
                                            "documentation is README.md and docs/configuration.md"};
inline constexpr InfoLine kLineFirewallDone = {
    "Info_FirewallDone", "======firewall rules in nftables table inet norvo updated======"};
// %s: what could not be opened, why.
inline constexpr InfoLine kLineNotOpened = {"Info_NotOpened", "Not opened: %s (%s)"};
// The outcome of a service command; %s: the command's menu text, then the reason.
inline constexpr InfoLine kLineCommandResult = {"Info_CommandResult", "%s result:%s"};
inline constexpr InfoLine kLineCommandFailed = {"Info_CommandFailed", "%s failed: %s"};
// A service manager's failure without words of its own; %s: its number, its message.
inline constexpr InfoLine kLineManagerSaid = {"Info_ManagerSaid", "service manager error %s: %s"};
// The reasons with words of their own in section Info_String; their English is the platform's.
struct ServiceReason {
    int code;
    const char* key;
};
inline constexpr ServiceReason kServiceReasons[] = {
    {platform::kServiceOk, "Why_Success"},
    {platform::kErrorCallNotImplemented, "Why_NotImplemented"},
    {platform::kErrorServiceRequestTimeout, "Why_RequestTimeout"},
    {platform::kErrorServiceAlreadyRunning, "Why_AlreadyRunning"},
    {platform::kErrorServiceDoesNotExist, "Why_NotInstalled"},
    {platform::kErrorServiceCannotAcceptCtrl, "Why_CannotAcceptControl"},
    {platform::kErrorServiceNotActive, "Why_NotActive"},
    {platform::kErrorFailedServiceControllerConnect, "Why_NotUnderManager"},
    {platform::kErrorServiceSpecificError, "Why_ServiceSpecific"},
    {platform::kErrorProcessAborted, "Why_ProcessAborted"},
    {platform::kErrorServiceExists, "Why_AlreadyInstalled"},
};
inline constexpr InfoLine kLineNoServiceStatus = {"Info_NoServiceStatus",
                                                  "Failed to get norvo service status"};
inline constexpr InfoLine kLineNoNft = {"Info_NoNft", "Firewall tool nft not found"};
// %s: the rule's name.
inline constexpr InfoLine kLineProgramRule = {
    "Info_FirewallProgramRule", "Firewall rule %s: not applicable on Linux (rules name ports)"};
inline constexpr InfoLine kLineNoSettingsFile = {"Info_NoSettingsFile",
                                                 "Fatal error: no default config file found"};
// %s: the nft command that failed and its message.
inline constexpr InfoLine kLineFirewallFailed = {"Info_FirewallFailed",
                                                 "Firewall reset failed: %s"};
inline constexpr InfoLine kLineFirewallFailedStatus = {"Info_FirewallFailedStatus",
                                                       "Firewall reset failed"};

// Length above which the firewall reset empties the information list.
constexpr unsigned kInfoListMaxLines = 2299;

// The environment variable that names a file receiving a copy of every information-list
// line and status change (a test seam: "info <line>", "clear", "status <word> | enabled
// <ids>").
inline constexpr char kEchoFileEnv[] = "NORVO_ADMIN_ECHO";

}  // namespace admin
