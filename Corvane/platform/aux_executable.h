#pragma once

#include <QString>

namespace corvane {

/// The path of the helper program `name` that ships with the application: beside the
/// application's executable (the build tree), or in the installation's
/// "libexec/corvane" folder. Empty when neither holds an executable file.
QString auxiliaryExecutablePath(const QString& name);

}  // namespace corvane
