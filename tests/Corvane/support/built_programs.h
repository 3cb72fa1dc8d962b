#pragma once

// The programs of this build that the application's tests start.

#include <QString>

namespace corvane {

inline const QString kGitProbe = QStringLiteral(GITPROBE_PATH);

}  // namespace corvane
