/*
 * Searches two places relative to the running executable for a helper program; the first match
 * wins.
 */
#include "platform/aux_executable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace corvane {

QString auxiliaryExecutablePath(const QString& name) {
    const QDir here(QCoreApplication::applicationDirPath());
    for (const QString& candidate : {here.filePath(name), here.filePath("../libexec/corvane/" + name)}) {
        const QFileInfo info(candidate);
        // The canonical path has ".." and symbolic links resolved.
        if (info.isFile() && info.isExecutable()) return info.canonicalFilePath();
    }
    return {};
}

}  // namespace corvane
