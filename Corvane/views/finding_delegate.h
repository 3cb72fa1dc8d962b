#pragma once

#include <QStyledItemDelegate>

class QListView;

#include "models/finding.h"

namespace corvane {

/// Paints one finding as a row of the findings list: the severity mark, the rule name, what
/// happened and how long ago on the first line, the path elided in the middle on the second,
/// a divider below; a new alert has a blue dot before its mark and, under the pointer, an
/// acknowledge button at the end of its path. A click on the row opens the finding (or, with
/// `OpenOn::DoubleClick`, a double click does and a click only selects it); a click on the
/// button acknowledges it. Main thread only.
class FindingDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    /// What opens a finding with the mouse.
    enum class OpenOn { Click, DoubleClick };

    explicit FindingDelegate(QObject* parent = nullptr, OpenOn openOn = OpenOn::Click);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    /// Where a row drawn in `rowRect` has its acknowledge button.
    static QRect acknowledgeButtonRect(const QRect& rowRect);

  signals:
    void openRequested(const corvane::FindingRef& finding);
    void acknowledgeRequested(const corvane::FindingRef& finding);

  private:
    OpenOn openOn_;
};

/// Makes `list` a list of findings drawn by `delegate`: one selected row at a time, rows of
/// one height scrolled by the pixel, hover shown, the context menu asked of its owner,
/// drawn on the window's background.
void setUpFindingList(QListView* list, QAbstractItemModel* model, FindingDelegate* delegate);

/// "⛔CRITICAL:", "❗" or "⚠️" (for anything else) for a severity text.
QString severityMark(Severity severity);

}  // namespace corvane
