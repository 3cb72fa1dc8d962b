#pragma once

#include <QString>

namespace corvtest {

/// Starts a private D-Bus session bus (dbus-daemon with a configuration that starts no
/// services) and points DBUS_SESSION_BUS_ADDRESS at it, so no test ever reaches the real
/// session. Stopped with `stopPrivateBus` or at exit. Returns false if it cannot start.
bool startPrivateBus();
void stopPrivateBus();

}  // namespace corvtest
