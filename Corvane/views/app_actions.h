#pragma once

#include <QObject>

#include "models/finding.h"
#include "store/finding_store.h"

namespace corvane {

/// What a window asks of the application around it: the other windows, and clearing the
/// findings. main hands the windows the application's delegate; a test may hand its own.
class AppActions : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    virtual void openDirectoryWindow() = 0;
    /// Opens the finding's viewer (reusing its window) and acknowledges the finding.
    virtual void openFileViewer(const FindingRef& finding) = 0;
    /// Opens the history window, showing what `filter` selects.
    virtual void openHistoryWindow(const FindingFilter& filter = {}) = 0;
    /// Clears every stored finding, undoably.
    virtual void clearFindings() = 0;
    /// Brings back the findings of a clear that is still undoable.
    virtual void undoClear() = 0;
    /// Whether a clear can still be undone.
    virtual bool clearPending() const = 0;

  signals:
    /// A clear began, was undone or was carried out.
    void clearingChanged();
};

}  // namespace corvane
