#pragma once

#include "rules/content.h"

namespace corvd {

/// Whether a VS Code tasks file has a task run when the folder opens ("runOn":
/// "folderOpen") or hide its terminal ("reveal": "never"), read as VS Code reads it: JSON
/// with comments, trailing commas, any spacing and escapes. The literal texts count
/// wherever they stand.
bool tasksRunUnseen(const Content& content);

/// Whether a package manifest has a script that npm runs on its own at install: the
/// literal keys "preinstall", "postinstall" and "prepare" wherever they stand, and any of
/// preinstall, install, postinstall, preprepare, prepare and postprepare among its
/// `scripts`, however escaped.
bool runsInstallScripts(const Content& content);

/// Whether the content holds characters that a reviewer cannot see but an assistant
/// reads: Unicode tag characters, bidirectional controls, zero-width characters, the word
/// joiner, or a byte-order mark anywhere but at the start (all in UTF-8).
bool hidesCharacters(const Content& content);

}  // namespace corvd
