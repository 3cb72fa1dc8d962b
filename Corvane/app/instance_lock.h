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
    /// Why the lock could not be taken other than another instance holding it.
    QString error;
};

/// Takes the one lock per user that the tray application and the headless runner share
/// (both would write the same store and run a corvd each), in the application's data
/// folder. A lock left by a process that has ended is taken over.
InstanceLock takeInstanceLock();

}  // namespace corvane
