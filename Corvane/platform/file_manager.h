#pragma once

#include <QString>
#include <functional>

namespace corvane {

/// Shows `path` selected in the desktop's file manager, through the freedesktop
/// FileManager1 interface on the session bus; where no file manager answers it, the folder
/// holding `path` is opened with the desktop's handler for folders. Never runs the file.
/// `failed`, when given, is called (on the main thread) when neither could show it, so
/// that the user is told rather than left waiting. Main thread only.
void showInFileManager(const QString& path, std::function<void()> failed = {});

}  // namespace corvane
