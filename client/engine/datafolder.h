// The client's per-user data folder: NV_Data in $XDG_DATA_HOME, else in ~/.local/share. It
// holds the settings files, the secret key and the certificate pins, owner-only.
#pragma once

#include <string>

std::string defaultDataFolder();
// Makes the folder (owner-only for its last level) when missing; true when it exists.
bool ensurePrivateFolder(const std::string& folder);
