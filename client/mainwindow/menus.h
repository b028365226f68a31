// The window's pop-up menus: the record that holds them, the fixed ones of the task, local and
// thread lists, and the rules of the local pop-up's file commands.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/rules/remoterules.h"

class wxMenu;
class wxMenuItem;

namespace norvoc {

// The window's pop-up menus (the remote one exists from the first log-in on) and the remote
// one's submenu items: 0 Remote, 1 Expert, 2 Admin tool.
struct PopupMenus {
    wxMenu* local = nullptr;
    wxMenu* task = nullptr;
    wxMenu* thread = nullptr;
    wxMenu* remote = nullptr;
    wxMenuItem* remoteSubmenus[3] = {nullptr, nullptr, nullptr};
    // Set while the remote pop-up is on the screen; the pop-ups dropped meanwhile wait in the
    // retired list until it is off the screen.
    bool remoteShown = false;
    std::vector<std::unique_ptr<wxMenu>> retired;

    // Drops the remote pop-up and its submenu items.
    void dropRemote();
    // Deletes the local, task and thread pop-ups.
    void dropFixed();
};

// Fill an empty menu with the items of the pop-up, their texts read from the language file
// (the English defaults when it cannot be read); a null menu is left alone.
void BuildTaskPopup(wxMenu* menu, const std::string& languagePath);
void BuildLocalPopup(wxMenu* menu, const std::string& languagePath);
void BuildThreadPopup(wxMenu* menu, const std::string& languagePath);

// The local folder joined with one entry's name by a single '/'.
std::string localEntryPath(const std::string& localFolder, const std::string& name);
// A typed name usable as one local path element: a valid file name without control bytes.
bool isUsableTypedName(const std::string& name);

// Outcomes of the local rename.
enum class LocalRename { kDone, kIgnored, kFailed };
// Renames an entry of the local folder without ever replacing an existing entry: kIgnored
// for an unusable name or the old name itself, kFailed when the rename did not happen.
LocalRename renameLocalEntry(const std::string& localFolder, const std::string& oldName,
                             const std::string& newName);

}  // namespace norvoc
