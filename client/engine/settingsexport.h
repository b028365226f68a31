// The settings export file of the client: section NV_AHead (Norvo_Config_Head) and section
// NV_Config with Norvo_set = 1 and 24 keys taken from the two settings records. The four
// secrets are written in their protected form. The dialogs around it belong to the window.
#pragma once

#include <string>

class ZRC_ConfigClass;
class ZRC_MainSetCalss;

inline constexpr char kImportRefusedText[] = "Unknown config file,restore failed.";

// Writes the records into the file at path, keeping its other lines. False when it cannot be
// written (warning then says why); warning also tells a secret written empty for want of
// a key.
bool ExportSettings(const char* path, const ZRC_ConfigClass& config, const ZRC_MainSetCalss& last,
                    std::string& warning);
// Reads an export file into the records, replacing every field the file carries (missing
// keys give their import defaults). False, both records unchanged, when the file cannot be
// read or its Norvo_set is not 1.
bool ImportSettings(const char* path, ZRC_ConfigClass& config, ZRC_MainSetCalss& last);
