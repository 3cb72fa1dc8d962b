#pragma once

#include <QHash>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <memory>

#include "models/finding.h"
#include "store/live_query.h"

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace corvane {

class FindingRow;
class StatusDot;

/// The tray panel: whether the watcher runs, the newest findings split into alerts
/// ("critical", "high") and warnings, and the application's controls. Shows the alert
/// list until the warnings toggle is used. Main thread only.
class FindingsView : public QWidget {
    Q_OBJECT
public:
    explicit FindingsView(ModelContainer& container, QWidget* parent = nullptr);

    /// The newest findings (at most 100), newest first.
    const std::vector<FindingRef>& findings() const { return query_->records(); }
    /// The findings shown by the current list.
    std::vector<FindingRef> shownFindings() const;
    bool showWarnings() const { return showWarnings_; }

    /// How often the rows' relative times are recomputed while the panel is shown (they
    /// are also recomputed whenever it is shown). 30 s unless a test says otherwise.
    void setTimeRefreshInterval(std::chrono::milliseconds interval) { timeRefresh_.setInterval(interval); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refreshRelativeTimes();
    // The newest findings but those of a clear that can still be undone.
    std::vector<FindingRef> visibleFindings() const;
    void clearingChanged();
    QWidget* buildToolbar();
    void rebuildList();
    void updateToggle();
    void updateStatus(bool running);

    std::unique_ptr<LiveQuery<Finding>> query_;
    bool showWarnings_ = false;
    StatusDot* statusDot_;
    QLabel* statusText_;
    QToolButton* warningsToggle_;
    QWidget* listContent_;
    QWidget* undoBar_;
    QVBoxLayout* listLayout_;
    // The row (in its padded holder) and the divider below it, per shown finding. A change
    // of the list keeps the rows of findings still shown: a burst of findings then builds
    // a few new rows per save instead of all of them.
    struct ShownRow {
        QWidget* holder;
        FindingRow* row;
        QWidget* divider;
    };
    QHash<PersistentIdentifier, ShownRow> rows_;
    QTimer timeRefresh_;
};

}  // namespace corvane
