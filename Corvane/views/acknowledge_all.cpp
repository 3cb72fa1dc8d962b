/*
 * Acknowledges the new findings in one go, but holds back when a critical one has not been seen.
 * The new critical findings are split into shown and unseen; with none unseen the work is done at
 * once. Otherwise a question opens and the function returns, leaving the acknowledging and the
 * `leftNew` call to the handler that runs when the box closes.
 */
#include "views/acknowledge_all.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

#include "models/severity.h"
#include "store/finding_store.h"

namespace corvane {

namespace {

// Acknowledges all but the critical alerts, and the critical ones in `shown`.
void acknowledgeAllBut(FindingStore& store, const std::vector<PersistentIdentifier>& shown) {
    // The critical ones are named one by one, so one that arrives while the question is open is
    // not swept along.
    store.acknowledgeAllButCritical();
    if (!shown.empty()) store.acknowledge(shown);
}

// The question for `unseen` critical alerts not shown yet, `high` new high ones.
QMessageBox* question(qsizetype unseen, qint64 high, QWidget* parent) {
    const QString what =
        unseen == 1
            ? QCoreApplication::translate(
                  "AcknowledgeAll",
                  "A critical alert has not been shown yet. It stays new until you have looked at it.")
            : QCoreApplication::translate(
                  "AcknowledgeAll",
                  "%1 critical alerts have not been shown yet. They stay new until you have looked "
                  "at them.")
                  .arg(unseen);
    auto* box = new QMessageBox(QMessageBox::Warning,
                                QCoreApplication::translate("AcknowledgeAll", "Acknowledge All"), what,
                                QMessageBox::Cancel, parent);
    box->setObjectName("acknowledgeAllQuestion");
    // The box deletes itself after closing, but only once control is back in the event loop, so
    // the `finished` handler can still ask it which button was clicked.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Enter and Esc acknowledge nothing: taking the others is a choice of its own.
    box->setDefaultButton(QMessageBox::Cancel);
    box->setEscapeButton(QMessageBox::Cancel);
    // With no new high finding the box offers only Cancel.
    if (high > 0) {
        QPushButton* others = box->addButton(
            high == 1
                ? QCoreApplication::translate("AcknowledgeAll", "Acknowledge the high one")
                : QCoreApplication::translate("AcknowledgeAll", "Acknowledge the %1 high ones").arg(high),
            QMessageBox::AcceptRole);
        // The handler in `acknowledgeAllSeen` recognises the button by this name, so both must
        // change together.
        others->setObjectName("acknowledgeOthers");
    }
    return box;
}

}  // namespace

void acknowledgeAllSeen(FindingStore& store, const QSet<PersistentIdentifier>& seen, QWidget* parent,
                        std::function<void(const std::vector<FindingRef>&)> leftNew) {
    const auto critical = store.newCritical(static_cast<int>(FindingStore::kCountCap));
    // The read failed, so nobody can tell which critical findings are unseen: none is acknowledged
    // and no question is asked.
    if (!critical) {
        acknowledgeAllBut(store, {});
        return;
    }
    std::vector<PersistentIdentifier> shown;
    std::vector<FindingRef> unseen;
    for (const FindingRef& finding : *critical) {
        if (seen.contains(finding->persistentModelID())) {
            shown.push_back(finding->persistentModelID());
        } else {
            unseen.push_back(finding);
        }
    }
    if (unseen.empty()) {
        acknowledgeAllBut(store, shown);
        return;
    }
    FindingFilter high;
    high.severities = {severityName(Severity::High)};
    high.state = FindingFilter::State::New;
    // A count that cannot be read becomes 0, which leaves out the button for the others.
    QMessageBox* box = question(static_cast<qsizetype>(unseen.size()), store.count(high).value_or(0), parent);
    // The lists and the callback are copied because the function has returned by then; `store` is
    // held by reference and must outlive the box.
    QObject::connect(box, &QMessageBox::finished, box, [box, &store, shown, unseen, leftNew] {
        const QAbstractButton* clicked = box->clickedButton();
        if (clicked && clicked->objectName() == "acknowledgeOthers") acknowledgeAllBut(store, shown);
        // Called after either answer, since the unseen critical findings stay new in both cases.
        if (leftNew) leftNew(unseen);
    });
    box->open();
}

}  // namespace corvane
