// The folders the client's window works in and the language file it reads.
#pragma once

#include <string>

namespace norvoc {

struct ClientFolders {
    std::string program;       // its config/ holds the language files; no trailing '/'
    std::string data;          // the settings files; with a trailing '/', empty when unusable
    std::string temp;          // the data folder's temp/, with a trailing '/'
    std::string languagePath;  // the language file chosen at start

    // Takes folder as the program folder without its trailing '/'s: "/" stays, and an empty
    // one becomes ".".
    void setProgram(std::string folder);
};

}  // namespace norvoc
