#pragma once

#include <QLockFile>
#include <QString>
#include <memory>

namespace corvane {

/// Which program holds the per-user instance lock.
enum class InstanceKind {
    Tray,      ///< the tray application, Corvane
    Headless,  ///< `corvane run`
};

/// The outcome of `takeInstanceLock`: the lock, or who holds it.
struct InstanceLock {
    /// Held until destroyed; empty when another instance has it (or it could not be made).
    std::unique_ptr<QLockFile> lock;
    /// The holder's process id and kind when another instance has the lock.
    qint64 holderPid = 0;
    InstanceKind holderKind = InstanceKind::Tray;
    /// Why the lock could not be taken other than another instance holding it; the caller
    /// says so and goes on without the lock.
    QString error;
};

/// Takes the one lock per user that the tray application and the headless runner share
/// (both would write the same store and run a corvd each), in the application's data
/// folder. Anything but a file of the user in the lock's place is set aside first. A lock
/// whose holder is not a running Corvane or corvane of this user (process 0, one that has
/// ended, another program) is taken over. Main thread only.
InstanceLock takeInstanceLock();

}  // namespace corvane
