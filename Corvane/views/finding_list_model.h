#pragma once

#include <QAbstractListModel>
#include <QSortFilterProxyModel>
#include <functional>
#include <vector>

#include "models/finding.h"

namespace corvane {

/// A list of findings, one per row, for the panel and the history. The owner hands it the
/// findings to show; a new list keeps the rows of the findings still in it (their
/// selection, the scroll position), so a burst of findings inserts a few rows at a time.
/// Main thread only.
class FindingListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    enum Role {
        /// The row's `FindingRef`.
        FindingRole = Qt::UserRole + 1,
    };

    explicit FindingListModel(QObject* parent = nullptr);

    /// Shows `findings` in their order.
    void setFindings(std::vector<FindingRef> findings);
    const std::vector<FindingRef>& findings() const { return findings_; }
    /// The finding at `row`, or nothing.
    FindingRef findingAt(int row) const;
    /// The row of the finding with this identifier, or -1.
    int rowOf(const PersistentIdentifier& id) const;

    /// Asked when the view scrolls to the end: whether more rows can be loaded, and to load
    /// them (the owner then calls `setFindings` with the longer list).
    void setFetchMore(std::function<bool()> canFetchMore, std::function<void()> fetchMore);

    /// Tells the views that every row's relative time is due again.
    void refreshTimes();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

  private:
    std::vector<FindingRef> findings_;
    std::function<bool()> canFetchMore_;
    std::function<void()> fetchMore_;
};

/// The findings of one severity class: alerts ("critical", "high") or warnings.
class SeverityFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
  public:
    explicit SeverityFilterModel(QObject* parent = nullptr) : QSortFilterProxyModel(parent) {}
    /// Shows warnings instead of alerts.
    void setShowWarnings(bool warnings);
    bool showWarnings() const { return showWarnings_; }

  protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

  private:
    bool showWarnings_ = false;
};

/// The finding of a row of a `FindingListModel` or of a proxy over one.
FindingRef findingOf(const QModelIndex& index);

/// What a screen reader says for a finding: "Critical: Git hook modified, <path>, created,
/// 2 min. ago" (and "new" for a new alert).
QString accessibleFindingText(const Finding& finding);

}  // namespace corvane
