// The line that the desktop programs log for one assertion of the GUI toolkit.
#pragma once

#include <string>
#include <string_view>

// "Toolkit assertion failed at FILE:LINE in FUNCTION: CONDITION (MESSAGE); going on"; the
// function and the message are left out where the toolkit gives none.
std::string assertionLogLine(std::string_view file, int line, std::string_view function,
                             std::string_view condition, std::string_view message);
