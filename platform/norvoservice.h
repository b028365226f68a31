// The one service this system installs: the registration texts that the command-line front
// end and the administrator tool both give the service manager.
#pragma once

namespace platform {

inline constexpr char kNorvoServiceName[] = "Norvo_Service";
inline constexpr char kNorvoServiceDisplayName[] = "Norvo service for windows";
inline constexpr char kNorvoServiceDescription[] =
    "Norvo file service (NorvoSvr): FTP-derived file protocol and HTTP stream service";
// The system user the service runs as unless the administrator installs it with another.
inline constexpr char kNorvoServiceUser[] = "norvo";
// File name of the service program beside the administrator tool.
inline constexpr char kNorvoServiceProgram[] = "NorvoSvr";

}  // namespace platform
