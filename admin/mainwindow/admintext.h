// The administrator tool's fixed numbers and texts: version, menu and key ids, the language
// keys with their built-in English defaults, and the lines and status words it shows.
#pragma once

#include <cstdint>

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
    {'r', kIdKeyRefresh}, {'h', kIdKeyHelp}, {'w', kIdKeyWebsite}, {'1', kIdKeyFolder}, {'2', kIdKeyNothing},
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
inline constexpr char kSectionMenu[] = "Main_Menu";
inline constexpr char kKeyMenuTitle[] = "Menu_MainTxt";
inline constexpr char kSectionDialog[] = "Dlg_String";
inline constexpr char kKeyAutoBootBody[] = "String_AutoBootBody";
inline constexpr char kDefaultAutoBootBody[] = "Do you want to make norvo service auto start on windows boot?";
inline constexpr char kKeyAutoBootHead[] = "String_AutoBootHead";
inline constexpr char kDefaultAutoBootHead[] = "Auto start";
inline constexpr char kKeyFireWallBody[] = "String_FireWallBody";
inline constexpr char kDefaultFireWallBody[] = "Do you really want to reset windows advance firewall?";
inline constexpr char kKeyFireWallHead[] = "String_FireWallHead";
inline constexpr char kDefaultFireWallHead[] = "Reset firewall?";

// The maker's web pages opened by Ctrl+Alt+W: one for Chinese, one for the other languages.
inline constexpr char kWebsiteChinese[] = "https://norvo.example/cn/";
inline constexpr char kWebsiteOther[] = "https://norvo.example/en/";

// Lines of the information list.
inline constexpr char kLineNoConfigDir[] = "Error:config directory not found!";
inline constexpr const char* kHelpLines[] = {
    "Ctrl alt R = Refresh config and service status",
    "Ctrl alt W = Show website",
    "Ctrl alt H = Show help information",
    "Ctrl alt 1 = function one for some os",
    "Ctrl alt 2 = function two for some os",
};
inline constexpr char kLineNotOpened[] = "Not opened: %s (%s)";

// Length above which the firewall reset empties the information list.
constexpr unsigned kInfoListMaxLines = 2299;

// The environment variable that names a file receiving a copy of every information-list
// line and status change (a test seam: "info <line>", "clear", "status <word> | enabled
// <ids>").
inline constexpr char kEchoFileEnv[] = "NORVO_ADMIN_ECHO";

}  // namespace admin
