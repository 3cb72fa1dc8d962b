#pragma once

#include <QObject>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <optional>
#include <vector>

#include "store/finding_store.h"

namespace corvane {

/// What the history asks of the search thread.
struct FindingSearchRequest {
    FindingFilter filter;
    /// How many findings, newest first, after `after`; 0 asks for none.
    int limit = 0;
    std::optional<FindingCursor> after;
    /// Identifiers up to here are hidden by a clear that can still be undone.
    qint64 hiddenThrough = 0;
    bool count = false;
    bool ruleNames = false;
};

/// One answer of the search thread.
struct FindingSearchAnswer {
    int ticket = 0;
    /// False when the store could not be read.
    bool ok = true;
    std::vector<FindingRef> findings;
    std::optional<qint64> count;
    std::optional<QStringList> ruleNames;
};

/// Runs the history's reads on a thread of its own, over a connection of its own to the
/// store, so that a search that must read a million findings never stalls the application.
/// Answers come in the order asked, on the thread that made this object; a request made
/// before `supersede` is skipped if it has not started yet.
class FindingSearch : public QObject {
    Q_OBJECT
  public:
    explicit FindingSearch(const QString& storePath, QObject* parent = nullptr);
    ~FindingSearch() override;

    /// Queues `request`; its answer carries the ticket returned.
    int ask(const FindingSearchRequest& request);
    /// Lets the requests queued so far go unanswered unless they have started.
    void supersede();

  signals:
    void answered(const corvane::FindingSearchAnswer& answer);

  private:
    class Worker;
    QThread thread_;
    Worker* worker_;
    std::atomic<int> generation_{0};
    int nextTicket_ = 1;
};

}  // namespace corvane

Q_DECLARE_METATYPE(corvane::FindingSearchRequest)
Q_DECLARE_METATYPE(corvane::FindingSearchAnswer)
