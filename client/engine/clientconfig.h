// ZRC_ConfigClass: the client's options, stored in NorvoSet.ini in the client's data folder;
// a Progset.ini there may supply the first options when NorvoSet.ini does not exist yet.
//
// Members are named after their keys. Flags are 0 or 1, numbers 32-bit, texts UTF-8. The
// secrets Server_password and Server_encrypt are written in their protected form only.
#pragma once

#include <cstdint>
#include <string>

inline constexpr char kProgParaPlaceholder[] = "\"?Filename?\"";
inline constexpr char kFilenameMark[] = "?Filename?";
inline constexpr char kDefaultMailSubject[] = "_Norvo_dnsmail_";

class ZRC_ConfigClass {
public:
    ZRC_ConfigClass() = default;
    virtual ~ZRC_ConfigClass() = default;

    // False, the record untouched, when the path is missing or the file cannot be read.
    bool LoadFromFile(const char* path);
    // Writes every key into the file, keeping its other lines; false without a path or when
    // the file cannot be written.
    bool SaveToFile(const char* path);
    // Reads a Progset.ini over the record; false, the record untouched, when it cannot be read.
    bool LoadProgset(const char* path);

    // NorvoC_Cfg
    uint8_t Fixed_connect = 1;
    // Listings and file data run under TLS whenever the control connection does, unless the
    // user turned it off: a user who ticks TLS expects the files protected too.
    uint8_t File_ssl = 1;
    uint8_t List_ssl = 1;
    uint8_t Joint_encrypt = 0;
    uint8_t Sort_nolength = 0;
    uint8_t Fixed_response = 0;
    uint8_t Tls_nonego = 0;
    uint8_t Sys_nosyshide = 1;
    uint8_t Http_extend = 0;
    uint8_t Filetime_sync = 1;
    uint8_t Icon_big = 0;
    uint8_t Command_protect = 0;
    uint8_t Thread_diskio = 1;
    uint32_t Shake_code = 0;
    int32_t Timeout_command = 65;
    int32_t Timeout_connect = 45;
    // NorvoC_mail
    std::string Prog_media;
    std::string Prog_pict;
    std::string Prog_pdf;
    std::string Prog_self;
    std::string Prog_para = kProgParaPlaceholder;
    std::string Subtitle_para;
    std::string Wakeup_mac;
    std::string Broadcast_ip;
    int32_t Server_port = 995;
    int32_t Server_maxmails = 37;
    uint8_t Server_enableddns = 0;
    uint8_t Server_enableipv6 = 0;
    uint8_t Server_enabletls = 1;
    uint8_t Server_autodel = 1;
    std::string Server_username;
    std::string Server_password;
    std::string Server_address;
    std::string Server_subject = kDefaultMailSubject;
    std::string Server_encrypt;

    // Folder of the secret key (the client's data folder); empty: the user's data folder.
    std::string keyFolder;
    // Why the last save wrote a secret empty or failed, or why the file last read will not
    // be saved over (it is past the ini engine's limits); empty when all went well.
    std::string lastWarning;

    std::string secretFolder() const;
};
