/*
 * Builds the log line by appending to one string, testing function and message first so that an
 * empty one leaves no stray " in " or "()".
 */
#include "foundations/assertline.h"

std::string assertionLogLine(std::string_view file, int line, std::string_view function,
                             std::string_view condition, std::string_view message) {
    std::string text = "Toolkit assertion failed at ";
    text.append(file).append(":").append(std::to_string(line));
    if (!function.empty()) text.append(" in ").append(function);
    text.append(": ").append(condition);
    if (!message.empty()) text.append(" (").append(message).append(")");
    return text + "; going on";
}
