/*
 * Runs finding reads on a separate thread and hands the results back to the thread that owns the
 * FindingSearch. `ask` queues a call to the Worker, which lives on the search thread, opens its
 * own connection at the first request that needs one and posts the answer to the owner. The
 * threads share the generation counter: `supersede` raises it, and a queued request carrying an
 * older value skips its reads unless it wants rule names. Teardown closes the connection on the
 * search thread before that thread stops.
 */
#include "store/finding_search.h"

#include <QSqlDatabase>
#include <QUuid>

namespace corvane {

class FindingSearch::Worker : public QObject {
  public:
    Worker(QString path, std::atomic<int>& generation) : path_(std::move(path)), generation_(generation) {}

    // Runs on the search thread.
    void run(int ticket, int generation, const FindingSearchRequest& request, FindingSearch* owner) {
        FindingSearchAnswer answer;
        answer.ticket = ticket;
        // The rule names are wanted whatever the search became.
        if (generation != generation_.load() && !request.ruleNames) {
            answer.ok = false;  // superseded before it started
        } else if (QSqlDatabase db = connection(); !db.isOpen()) {
            answer.ok = false;
        } else {
            if (request.limit > 0) {
                auto found = FindingStore::searchIn(db, request.hiddenThrough, request.filter, request.limit,
                                                    request.after);
                answer.ok = found.has_value();
                if (found) answer.findings = std::move(*found);
            }
            if (request.count)
                answer.count = FindingStore::countIn(db, request.hiddenThrough, request.filter);
            if (request.ruleNames) answer.ruleNames = FindingStore::ruleNamesIn(db);
        }
        QMetaObject::invokeMethod(
            owner, [owner, answer] { emit owner->answered(answer); }, Qt::QueuedConnection);
    }

    // Runs on the search thread, last.
    void close() {
        if (name_.isEmpty()) return;
        // The temporary handle is gone once this statement ends; removeDatabase needs that no
        // handle to the connection is left.
        QSqlDatabase::database(name_, false).close();
        QSqlDatabase::removeDatabase(name_);
        name_.clear();
    }

  private:
    QSqlDatabase connection() {
        if (name_.isEmpty()) {
            // Connection names are global to the process, so a random one keeps two searches from
            // replacing each other's connection.
            name_ = "corvane-search-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name_);
            db.setDatabaseName(path_);
            db.open();
        }
        return QSqlDatabase::database(name_, false);
    }

    QString path_;
    std::atomic<int>& generation_;
    QString name_;
};

FindingSearch::FindingSearch(const QString& storePath, QObject* parent)
    : QObject(parent), worker_(new Worker(storePath, generation_)) {
    qRegisterMetaType<FindingSearchAnswer>();
    worker_->moveToThread(&thread_);
    thread_.setObjectName("corvane-search");
    thread_.start();
}

FindingSearch::~FindingSearch() {
    // Searches still queued now skip their reads, which shortens the blocking wait below.
    supersede();
    // The connection belongs to the search thread and is closed there, after the read it
    // may be doing.
    QMetaObject::invokeMethod(
        worker_, [this] { worker_->close(); }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    delete worker_;
}

int FindingSearch::ask(const FindingSearchRequest& request) {
    const int ticket = nextTicket_++;
    const int generation = generation_.load();
    // The call holds bare pointers to this object and the worker. The destructor's blocking close
    // runs after calls queued earlier, so both outlive them.
    QMetaObject::invokeMethod(
        worker_, [this, ticket, generation, request] { worker_->run(ticket, generation, request, this); },
        Qt::QueuedConnection);
    return ticket;
}

void FindingSearch::supersede() {
    ++generation_;
}

}  // namespace corvane
