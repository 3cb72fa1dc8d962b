// log_bench: the findings log under a burst.
//   - 10,000 findings stored in saves of 10 as fast as the store takes them, once without
//     the log and once with it: what the log costs storing (findings per second)
//   - how soon after the last save the log holds every line, and its lines per second
//   - the log's size per 1,000 findings
// Where a journal runs, each line the log gets is also sent to it (bench/journal_bench
// runs this beside a journald of its own).

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <optional>

#include "app/corvane_app.h"
#include "app/findings_logger.h"
#include "store/directory_store.h"
#include "store/finding_store.h"
#include "store/model_container.h"

using namespace corvane;

namespace {

constexpr int kFindings = 10'000;
constexpr int kPerSave = 10;

double ms(qint64 ns) {
    return static_cast<double>(ns) / 1e6;
}

template <typename Done>
bool waitFor(Done done, int limitMs) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < limitMs) {
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

struct Run {
    qint64 storeNs = 0;
    std::optional<qint64> loggedNs;
    qint64 logBytes = 0;
};

Run burst(bool withLog) {
    QTemporaryDir dir;
    auto container = makeModelContainerOrExit(dir.filePath("default.store"));
    container->watchOtherWriters();  // as the application runs it
    container->directories().add(std::make_shared<Directory>(QUrl::fromLocalFile("/home/dev/src")));
    container->save();
    const QString logPath = dir.filePath("state/findings.jsonl");
    std::optional<FindingsLogger> logger;
    qint64 lastWritten = 0;
    if (withLog) {
        logger.emplace(*container, logPath);
        QObject::connect(&*logger, &FindingsLogger::written, [&](qint64 id) { lastWritten = id; });
    }
    QElapsedTimer clock;
    clock.start();
    for (int n = 0; n < kFindings; ++n) {
        container->findings().add(std::make_shared<Finding>(
            QString("/home/dev/src/project%1/.git/hooks/pre-commit-%2").arg(n % 50).arg(n),
            "Git hook modified", n % 5 == 0 ? "critical" : "warning", QStringList{"Create"},
            QDateTime::currentDateTimeUtc()));
        if ((n + 1) % kPerSave == 0) {
            container->save();
            QCoreApplication::processEvents();  // the saved signal's handlers, as the event loop runs them
        }
    }
    Run run;
    run.storeNs = clock.nsecsElapsed();
    if (withLog) {
        // The store's ids start at 1 and the directory took none: the last finding is 10,000.
        if (waitFor([&] { return lastWritten >= kFindings; }, 60'000)) run.loggedNs = clock.nsecsElapsed();
        logger.reset();
        run.logBytes = QFileInfo(logPath).size();
    }
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Run plain = burst(false);
    const Run logged = burst(true);
    std::printf("%d findings stored in saves of %d; %s\n", kFindings, kPerSave,
                QFileInfo::exists("/run/systemd/journal/socket") ? "each also sent to the journal"
                                                                 : "no journal here");
    std::printf("without the log: %8.1f ms (%.0f findings/s)\n", ms(plain.storeNs),
                kFindings / (ms(plain.storeNs) / 1000));
    std::printf("with the log:    %8.1f ms (%.0f findings/s)\n", ms(logged.storeNs),
                kFindings / (ms(logged.storeNs) / 1000));
    if (logged.loggedNs) {
        std::printf(
            "every line in the log %.1f ms after the first save began (%.0f lines/s), %.1f ms after the last "
            "save\n",
            ms(*logged.loggedNs), kFindings / (ms(*logged.loggedNs) / 1000),
            ms(*logged.loggedNs - logged.storeNs));
    } else {
        std::printf("the log did not hold every line within 60 s\n");
    }
    std::printf("log size: %.1f KiB per 1,000 findings\n",
                static_cast<double>(logged.logBytes) / 1024 / (kFindings / 1000.0));
    return logged.loggedNs ? 0 : 1;
}
