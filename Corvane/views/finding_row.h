#pragma once

#include <QLabel>
#include <QWidget>

#include "models/finding.h"

namespace corvane {

/// One finding in the findings list: severity mark, rule name and relative time on the
/// first line, the path (elided in the middle) on the second. A click anywhere on the row
/// opens the finding's file viewer.
class FindingRow : public QWidget {
    Q_OBJECT
public:
    explicit FindingRow(FindingRef finding, QWidget* parent = nullptr);

    const FindingRef& finding() const { return finding_; }
    /// Says again how long ago the finding was, as of now.
    void refreshRelativeTime();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void open();
    FindingRef finding_;
    QLabel* time_;
};

/// "⛔CRITICAL:", "❗" or "⚠️" (for anything else) for a severity text.
QString severityMark(const QString& severity);

}  // namespace corvane
