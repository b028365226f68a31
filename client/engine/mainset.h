// ZRC_MainSetCalss: what the client remembers between runs besides its options (the
// connection bar, the last server and user, the window size and the lists' column widths),
// stored in NorvoMain.ini in the client's data folder. Pass_word and Rspc_code are written in
// their protected form, and only while Record_Pass is 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ZRC_MainSetCalss {
public:
    ZRC_MainSetCalss() { SetDefaults(); }
    virtual ~ZRC_MainSetCalss() = default;

    void SetDefaults();
    // False only without a path; a file that cannot be opened gives every file default.
    bool LoadFromFile(const char* path);
    // False without a path or when the file cannot be written.
    bool SaveToFile(const char* path);

    uint8_t Tls_check = 0;
    uint8_t Backup_check = 0;
    uint8_t Wakeup_check = 0;
    uint8_t Dns_check = 0;
    uint8_t SingleT_check = 0;
    int32_t Site_num = 0;
    uint32_t Port_num = 21;
    std::string Server_addr;
    std::string User_name;
    std::string Pass_word;
    uint8_t Record_Pass = 1;
    std::string Rspc_code;
    std::string Local_dir;
    int32_t Main_width = 0;
    int32_t Last_itemnum = 0;
    int32_t Main_height = 0;

    // Column widths of the four lists (the counts never change).
    std::vector<int32_t> Ftp_List;
    std::vector<int32_t> Task_List;
    std::vector<int32_t> Thread_List;
    std::vector<int32_t> Local_List;

    // Folder of the secret key (the client's data folder); empty: the user's data folder.
    std::string keyFolder;
    // Why the last save wrote a secret empty or failed, or why the file last read will not
    // be saved over (it is past the ini engine's limits); empty when all went well.
    std::string lastWarning;

    std::string secretFolder() const;
};

// Imports the legacy lastset.ini (section NV_Dlg) into the record; false when the path is
// missing or cannot be read.
bool ImportLastSet(const char* path, ZRC_MainSetCalss& record);
