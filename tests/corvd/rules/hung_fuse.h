#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace corvtest {

/// A FUSE file system served by this process, with one regular file, `file()`, that can be
/// looked up and opened but whose attributes are never told: whoever asks for them (stat
/// through an open descriptor, /proc/PID/fd/N followed) waits until the mount goes, as on
/// a hung FUSE or NFS mount. Needs the right to mount; `mounted()` says whether it is.
class HungFuse {
  public:
    explicit HungFuse(const std::string& mountPoint);
    /// Ends the connection (every waiting request fails), then detaches the mount.
    ~HungFuse();
    HungFuse(const HungFuse&) = delete;
    HungFuse& operator=(const HungFuse&) = delete;

    bool mounted() const { return mounted_; }
    /// Why it could not be mounted.
    const std::string& error() const { return error_; }
    /// The path of the file whose attributes are never told.
    std::string file() const { return mountPoint_ + "/hung"; }
    /// Ends the connection now: whatever waits on the file system fails at once.
    void abort();

    /// How many times the file's attributes were asked for (and left unanswered).
    int questions();
    /// Waits until the file's attributes have been asked for `count` times.
    bool waitQuestions(int count, std::chrono::milliseconds timeout);

  private:
    void serve();
    void answer(const void* request);

    std::string mountPoint_;
    std::string error_;
    bool mounted_ = false;
    int device_ = -1;
    int stop_[2] = {-1, -1};
    std::mutex mutex_;
    std::condition_variable asked_;
    int questions_ = 0;
    std::thread server_;
};

}  // namespace corvtest
