#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <vector>

#include "models/finding.h"
#include "views/app_actions.h"
#include "views/watcher_state.h"

class QLabel;
class QListView;
class QStackedLayout;
class QToolButton;

namespace corvane {

class FindingDelegate;
class FindingListModel;
class ModelContainer;
class SeverityFilterModel;
class StatusDot;

/// The tray panel: whether the watcher runs, the findings split into alerts ("critical",
/// "high") and warnings, and the application's controls. Every new alert is listed first
/// (critical ones, then high ones, each newest first), then the newest others (100 at
/// most); the alert list shows until the warnings toggle is used. It opens at the top, on
/// the first row, with the keyboard on the list. Rows open their finding (which
/// acknowledges it), and can be acknowledged by their button, their context menu or the A
/// key; the keyboard then goes on to the next new alert. "Acknowledge All" leaves a new
/// critical alert that was never in view, selected or opened to a question. Main thread only.
class FindingsView : public QWidget {
    Q_OBJECT
  public:
    /// `actions` (may be null: nothing opens) is asked for the other windows and clears.
    FindingsView(ModelContainer& container, AppActions* actions, WatcherState& watcher,
                 QWidget* parent = nullptr);
    ~FindingsView() override;

    /// The findings the panel holds: the new alerts, then the newest others.
    const std::vector<FindingRef>& findings() const;
    /// The findings shown by the current list, in order.
    std::vector<FindingRef> shownFindings() const;
    bool showWarnings() const { return showWarnings_; }
    /// How many findings the warnings toggle counts: every new alert and the newest others.
    qint64 count() const { return count_; }
    QListView* listView() const { return list_; }
    /// Acknowledges every new finding, asking first about critical alerts never shown.
    void acknowledgeAll();

    /// How often the rows' relative times are recomputed while the panel is shown (they
    /// are also recomputed whenever it is shown). 30 s unless a test says otherwise.
    void setTimeRefreshInterval(std::chrono::milliseconds interval) { timeRefresh_.setInterval(interval); }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* buildToolbar();
    QWidget* buildFooter();
    void reload();
    void updateToggle();
    void updateEmptyState();
    void updateStatus(bool running);
    void clearingChanged();
    void showContextMenu(const QPoint& at);
    void acknowledge(const FindingRef& finding);
    void open(const FindingRef& finding);
    // Remembers the new critical alerts in view and the current one as seen.
    void noteSeen();
    void noteSeen(const FindingRef& finding);
    // Makes the row of this finding current, in view.
    void showFinding(const PersistentIdentifier& id);

    ModelContainer& container_;
    QPointer<AppActions> actions_;
    WatcherState& watcher_;
    FindingListModel* model_;
    SeverityFilterModel* filter_;
    FindingDelegate* delegate_;
    bool showWarnings_ = false;
    int newAlertLimit_;  // how many new alerts are loaded; grows as the list is scrolled
    bool moreNewAlerts_ = false;
    qint64 newAlerts_ = 0;
    qint64 count_ = 0;
    StatusDot* statusDot_;
    QLabel* statusText_;
    QToolButton* warningsToggle_;
    QWidget* undoBar_;
    QStackedLayout* stack_;
    QListView* list_;
    QLabel* empty_;
    QToolButton* acknowledgeAll_;
    QTimer timeRefresh_;
    QTimer reloadDelay_;
    QElapsedTimer lastReload_;
    QSet<PersistentIdentifier> seen_;  // new critical alerts that were in view, selected or opened
};

}  // namespace corvane
