#pragma once

#include <string>
#include <vector>

namespace corvtest {

/// Follows a file by name as log shippers do: reads to the end, and when the name stands
/// for another file (a rotation), reads the old one to its end and goes on with the new one
/// from its start. Collects whole lines.
class LogFollower {
  public:
    explicit LogFollower(std::string path) : path_(std::move(path)) {}
    ~LogFollower();
    LogFollower(const LogFollower&) = delete;
    LogFollower& operator=(const LogFollower&) = delete;

    /// Reads what has come since the last call.
    void poll();
    std::vector<std::string> lines;

  private:
    void drain();
    std::string path_;
    int fd_ = -1;
    std::string partial_;
};

}  // namespace corvtest
