/*
 * Serves findings to item views and turns a newly supplied list into row removals and insertions,
 * or a reset where the order changed. Views read rows through data, and findingOf gets the whole
 * finding back from an index, also through the filter model, which lets through either alerts or
 * warnings. Loading further rows is left to two callbacks set by the owner, who then hands in a
 * longer list.
 */
#include "views/finding_list_model.h"

#include <QHash>

#include "models/rule_names.h"
#include "models/watch_event.h"
#include "platform/relative_time.h"
#include "views/toolkit.h"

namespace corvane {

FindingListModel::FindingListModel(QObject* parent) : QAbstractListModel(parent) {}

// Works in three passes: drop the rows that are gone, check the order of the rest, merge in the
// new ones. For example, rows A, B, C given X, A, C lose B, pass the check because A still comes
// before C, and gain X at row 0, while A and C stay in place for the views.
void FindingListModel::setFindings(std::vector<FindingRef> findings) {
    QHash<PersistentIdentifier, int> wanted;
    for (int i = 0; i < static_cast<int>(findings.size()); ++i)
        wanted.insert(findings[i]->persistentModelID(), i);
    // Rows whose findings are gone leave, in runs from the bottom up.
    for (int row = static_cast<int>(findings_.size()) - 1; row >= 0;) {
        if (wanted.contains(findings_[row]->persistentModelID())) {
            --row;
            continue;
        }
        // Going from the bottom up leaves the numbers of the rows still to be visited unchanged by
        // the erase. With rows 2 to 4 gone, first stops at 2, one removal covers all three, and
        // the scan goes on at row 1.
        int first = row;
        while (first > 0 && !wanted.contains(findings_[first - 1]->persistentModelID())) --first;
        beginRemoveRows({}, first, row);
        findings_.erase(findings_.begin() + first, findings_.begin() + row + 1);
        endRemoveRows();
        row = first - 1;
    }
    // The rows left must be in the new order; otherwise (an acknowledged alert moves down)
    // the list starts over.
    for (int i = 1; i < static_cast<int>(findings_.size()); ++i) {
        if (wanted.value(findings_[i - 1]->persistentModelID()) >
            wanted.value(findings_[i]->persistentModelID())) {
            beginResetModel();
            findings_ = std::move(findings);
            endResetModel();
            return;
        }
    }
    // The new findings go in where they belong, in runs.
    int row = 0;
    for (int i = 0; i < static_cast<int>(findings.size());) {
        if (row < static_cast<int>(findings_.size()) &&
            findings_[row]->persistentModelID() == findings[i]->persistentModelID()) {
            findings_[row] = findings[i];  // the same finding, perhaps acknowledged since
            ++row;
            ++i;
            continue;
        }
        // The rows left stand in the same order as in the new list, so the run ends at the finding
        // already held at row, or at the end of the list once no rows are left. Qt wants the last
        // row inclusive: three findings going in at row 2 are announced as 2 to 4.
        int end = i;
        while (end < static_cast<int>(findings.size()) &&
               (row >= static_cast<int>(findings_.size()) ||
                findings_[row]->persistentModelID() != findings[end]->persistentModelID()))
            ++end;
        beginInsertRows({}, row, row + (end - i) - 1);
        findings_.insert(findings_.begin() + row, findings.begin() + i, findings.begin() + end);
        endInsertRows();
        row += end - i;
        i = end;
    }
    // Covers the findings replaced during the merge, which raised no signal of their own.
    if (!findings_.empty()) emit dataChanged(index(0), index(static_cast<int>(findings_.size()) - 1));
}

// A row out of range gives null, which data relies on for an invalid index, whose row is -1.
FindingRef FindingListModel::findingAt(int row) const {
    return row >= 0 && row < static_cast<int>(findings_.size()) ? findings_[row] : nullptr;
}

int FindingListModel::rowOf(const PersistentIdentifier& id) const {
    for (int i = 0; i < static_cast<int>(findings_.size()); ++i) {
        if (findings_[i]->persistentModelID() == id) return i;
    }
    return -1;
}

void FindingListModel::setFetchMore(std::function<bool()> canFetchMore, std::function<void()> fetchMore) {
    canFetchMore_ = std::move(canFetchMore);
    fetchMore_ = std::move(fetchMore);
}

void FindingListModel::refreshTimes() {
    if (!findings_.empty()) emit dataChanged(index(0), index(static_cast<int>(findings_.size()) - 1));
}

int FindingListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(findings_.size());
}

QVariant FindingListModel::data(const QModelIndex& index, int role) const {
    const FindingRef finding = findingAt(index.row());
    if (!finding || index.parent().isValid()) return {};
    switch (role) {
        case FindingRole:
            return QVariant::fromValue(finding);
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return accessibleFindingText(*finding);
        case Qt::ToolTipRole:
            // A view shows it as rich text if it looks like markup: a path never is.
            return ui::plainToolTip(visibleText(finding->path()));
        default:
            return {};
    }
}

// Tests the callback before calling it, since an empty std::function throws when called.
bool FindingListModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && canFetchMore_ && canFetchMore_();
}

void FindingListModel::fetchMore(const QModelIndex& parent) {
    if (!parent.isValid() && fetchMore_) fetchMore_();
}

void SeverityFilterModel::setShowWarnings(bool warnings) {
    if (warnings == showWarnings_) return;
    showWarnings_ = warnings;
    invalidateFilter();
}

bool SeverityFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const FindingRef finding = findingOf(sourceModel()->index(sourceRow, 0, sourceParent));
    if (!finding) return false;
    // Other severities are counted but listed in neither.
    return showWarnings_ ? finding->level() == Severity::Warning : isAlert(finding->level());
}

// An invalid index has no data and yields a null reference, so callers can pass in a current index
// or a hit test directly and test the result.
FindingRef findingOf(const QModelIndex& index) {
    return index.data(FindingListModel::FindingRole).value<FindingRef>();
}

QString accessibleFindingText(const Finding& finding) {
    // An unrecognised level falls back to the finding's own severity text.
    QString severity = finding.level() == Severity::Critical  ? FindingListModel::tr("Critical")
                       : finding.level() == Severity::High    ? FindingListModel::tr("High")
                       : finding.level() == Severity::Warning ? FindingListModel::tr("Warning")
                                                              : finding.severity();
    QStringList parts{severity + ": " + visibleText(ruleDisplayName(finding.ruleName())),
                      visibleText(finding.path())};
    if (const QString word = eventWord(finding.eventTypes(), finding.replaced()); !word.isEmpty())
        parts << word;
    parts << relativeTimeString(finding.timestamp(), QDateTime::currentDateTimeUtc());
    if (finding.isNewAlert()) parts << FindingListModel::tr("new");
    return parts.join(", ");
}

}  // namespace corvane
