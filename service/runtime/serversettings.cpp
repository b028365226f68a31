// The service's settings loader: reads set.ini into ServerSettings with the service's own
// fallbacks, clamps and legacy keys.
#include "service/runtime/serversettings.h"

ServerSettings::ServerSettings() {}
