#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "fswatch/config.h"
#include "fswatch/delivery.h"

namespace corvd::fswatch {

/// A platform's recursive file-system watching, behind which inotify (Linux) or FSEvents
/// (macOS) works. It only reports changes; what matters is decided by its consumer.
class Backend {
  public:
    virtual ~Backend() = default;

    /// Watches every root (absolute, cleaned, distinct directories) recursively and hands
    /// batches of changes to `delivery` until `stop` is requested, then releases every
    /// watch and returns. Runs on the calling thread, which owns all of the backend's state.
    /// A root that cannot be watched is reported with an error line; the others are watched.
    virtual void run(std::stop_token stop, Delivery& delivery) = 0;

    /// Watches `roots` from now on, in place of the roots it had: the roots that stay keep
    /// their watches, the ones that went are released, the new ones are crawled and report
    /// what changed since `started` (by the file-time clock) while they were crawled.
    /// Callable from any thread, before or during `run`; the last call wins.
    virtual void setRoots(std::vector<std::string> roots, std::chrono::system_clock::time_point started) = 0;
};

/// The backend for `roots`, configured by `config`: the platform's events for the roots on
/// local file systems, polling for those on network and user-space ones (or for all with
/// `Config::pollAll`), each root's kind told when it is added.
std::unique_ptr<Backend> makeBackend(std::vector<std::string> roots, const Config& config);

/// The platform's event backend (inotify, FSEvents) for `roots`.
std::unique_ptr<Backend> makeEventBackend(std::vector<std::string> roots, const Config& config);

}  // namespace corvd::fswatch
