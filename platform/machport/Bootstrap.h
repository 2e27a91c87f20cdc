#pragma once

#include <string>

#include "platform/machport/MachPort.h"

// Service names in place of the bootstrap server: a registered service is a
// listening socket named after it, in $XDG_RUNTIME_DIR when that is a private
// folder of ours, else in the 0700 folder /tmp/<name>-<uid>/. Both ends check
// that the other runs as the same user.
namespace orvane::machport {

enum : Return {
    kBootstrapNameInUse = 1101,
    kBootstrapUnknownService = 1102,
};

// The socket path of a service; false for a name that cannot be one path
// component or when no private folder can be had.
bool serviceSocketPath(const char* serviceName, std::string& path);

// Makes a receive right of ours reachable under the name; a socket left by a
// process that is gone is replaced, a live one gives kBootstrapNameInUse. The
// name goes away when the port is destroyed.
Return bootstrapRegister(const char* serviceName, PortName receivePort);

// A send right to the port registered under the name.
Return bootstrapLookUp(const char* serviceName, PortName& sendRight);

}  // namespace orvane::machport
