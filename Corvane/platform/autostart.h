#pragma once

#include <QString>

namespace corvane {

/// Starting Corvane at login, the freedesktop way: a copy of its desktop entry in
/// "$XDG_CONFIG_HOME/autostart/Corvane.desktop". Main thread only.
class Autostart {
public:
    /// The autostart file's path.
    static QString entryPath();
    /// Whether the autostart file exists.
    static bool isEnabled();
    /// Writes (with `executable` as the command) or removes the autostart file. Returns
    /// false when the file could not be written or removed.
    static bool setEnabled(bool enabled, const QString& executable);
    /// The desktop entry text for `executable`, with `autostart` lines when asked.
    static QString desktopEntry(const QString& executable, bool autostart);
};

}  // namespace corvane
