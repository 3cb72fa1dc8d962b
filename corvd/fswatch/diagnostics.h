#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace corvd::fswatch {

/// Severity of a watcher diagnostic. Only errors and warnings are ever written.
enum class LogLevel { Error, Warning };

/// The diagnostic line for `message` at `time`, without the line feed:
/// "[YYYY-MM-DD hh:mm:ss.mmm] <marker> [.] <message>" in local time, the marker being a
/// police-car light for errors and a warning sign for warnings.
std::string formatDiagnostic(LogLevel level, std::string_view message,
                             std::chrono::system_clock::time_point time);

/// Writes the diagnostic line for `message`, stamped now, to standard error in one write.
/// Safe from any thread; a failed write is ignored.
void logDiagnostic(LogLevel level, std::string_view message);

}  // namespace corvd::fswatch
