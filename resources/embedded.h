// Files that a GUI program carries inside itself (icons, resource documents, language
// files) and registers in its memory file system at start.
#pragma once

#include <cstddef>

struct NorvoResource {
    const char* name;  // the file's own name; null ends a table
    const unsigned char* data;
    std::size_t size;
};

// The administrator tool's resources.
extern const NorvoResource kNorvoAdminResources[];

// The client's resources: its icons and its resource document.
extern const NorvoResource kNorvoClientResources[];
