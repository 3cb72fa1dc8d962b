#pragma once

#include <QString>

#include "platform/notification_center.h"

namespace corvane {

/// What a start of the tray application had to set right, for the user to be told.
struct StartNotices {
    QString damagedStore;     ///< where a damaged store is kept, or empty
    qsizetype restored = -1;  ///< watched folders brought back into the store; -1: none were lost
    qsizetype watched = 0;    ///< watched folders in the store now
    QString store;            ///< the store's path
};

/// Posts one desktop notification for a store made anew (damaged and set aside, or
/// missing) and one for everything found in the place of Corvane's own files
/// (`strangeFilesAtStart`), each saying where it is kept and whether the watched folders
/// came back. Nothing when all was well.
/// Main thread only.
void postStartNotices(NotificationCenter& notifications, const StartNotices& notices);

}  // namespace corvane
