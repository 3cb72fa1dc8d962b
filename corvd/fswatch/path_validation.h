#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace corvd::fswatch {

/// A failed path check; `text` is the whole error text.
struct ValidationError {
    std::string text;
};

/// Checks that `path` names a directory and returns it absolute and cleaned.
/// A missing path is tried again below the working directory (absolute paths included).
/// Fails with "watcher ValidateWatchPath <path>: <reason>". Any thread.
std::variant<std::string, ValidationError> validateWatchPath(std::string_view path);

/// `path` with "." and ".." elements, repeated and trailing slashes removed, lexically.
/// "" becomes ".".
std::string cleanPath(std::string_view path);

/// `base` and `path` joined with one slash and cleaned.
std::string joinPath(std::string_view base, std::string_view path);

/// `path` made absolute against the working directory, and cleaned; empty on failure.
std::string absolutePath(std::string_view path);

}  // namespace corvd::fswatch
