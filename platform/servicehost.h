// The service host: the program side of a service run by our ServiceManager.
//
// runDispatcher checks the start marker that the manager put into the environment; without a
// valid one the program was not started by the manager and it returns
// kErrorFailedServiceControllerConnect (1063) at once, touching nothing. With it, the stop
// control (SIGTERM or SIGINT) is taken by a control thread that calls the registered handler,
// SIGHUP is ignored, and the service main runs on the calling thread; when it returns,
// runDispatcher returns 0. setStatus writes the status record that the manager's query reads.
#pragma once

#include <cstdint>
#include <string>

#include "platform/servicemanager.h"

namespace platform {

// (control, event type, event data, context) -> result, as a service control handler.
using ServiceControlHandler = uint32_t (*)(uint32_t control, uint32_t eventType, void* eventData,
                                           void* context);
using ServiceMainFunction = void (*)();

class ServiceHost {
 public:
  // Returns 0 after serviceMain ran, or 1063 without the manager's marker.
  static int runDispatcher(const char* serviceName, ServiceMainFunction serviceMain);
  // Installs the handler for the controls. False when not under the dispatcher.
  static bool registerControlHandler(const char* serviceName, ServiceControlHandler handler,
                                     void* context);
  // Writes the status record (the pid is filled in). False when not under the dispatcher or
  // the record could not be written.
  static bool setStatus(const ServiceStatus& status);
  // True between a successful marker check and the end of runDispatcher.
  static bool underDispatcher();
  // Path of the status record in use ("" when not under the dispatcher).
  static std::string statusPath();
  // The manager's state folder that the start marker names ("" without a marker); the
  // service must reach it to report its status.
  static std::string markerStateDir();
};

}  // namespace platform
