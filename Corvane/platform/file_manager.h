#pragma once

#include <QString>

namespace corvane {

/// Shows `path` selected in the desktop's file manager, through the freedesktop
/// FileManager1 interface on the session bus; where no file manager answers it, the folder
/// holding `path` is opened with the desktop's handler for folders. Never runs the file.
/// Main thread only.
void showInFileManager(const QString& path);

}  // namespace corvane
