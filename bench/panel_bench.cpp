// panel_bench [COUNT]: the findings panel over a store of COUNT findings (default 1,000,000),
// on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
//   - time from creating the panel to its first paint, 7 times (median and worst)
//   - with the panel open, 10 findings saved every 10 ms for 10 s, as a burst from corvd
//     arrives: how late a 5 ms heartbeat timer fires (the event loop's stalls), and how long
//     one save with the panel's refresh takes
//   - the history window: open to first paint, and a search typed into it (to its list)
//   - a flood of 300 findings in 6 s in one and in two watched folders: the bubbles posted

#include <QApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/app_delegate.h"
#include "app/corvane_app.h"
#include "app/watcher_status.h"
#include "store/finding_store.h"
#include "store/model_container.h"
#include "views/findings_view.h"
#include "views/history_view.h"
#include "views/toolkit.h"

using namespace corvane;

namespace {

// Two in three are alerts. Of the stored ones, one in a thousand is still new (a user who
// looks at the tray now and then); every finding of the burst is new.
FindingRef makeFinding(long i, qint64 msecs, bool acknowledged = false) {
    auto f = std::make_shared<Finding>(
        QString("/home/dev/src/project%1/.git/hooks/hook-%2").arg(i % 1000).arg(i), "Git hook modified",
        i % 3 ? "critical" : "warning", QStringList{"Create", "Edit"},
        QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC));
    f->setAcknowledged(acknowledged);
    return f;
}

// Counts what a notification server would show: each post without a replace key is a
// bubble; posts with the same key update one bubble in place.
struct CountingCenter : NotificationCenter {
    int posts = 0;
    int unkeyed = 0;
    QSet<QString> keys;
    int bubbles() const { return unkeyed + static_cast<int>(keys.size()); }
    void post(const QString&, const QString&, const NotificationInfo&, Urgency, const QString& replaceKey,
              Category) override {
        ++posts;
        if (replaceKey.isEmpty()) {
            ++unkeyed;
        } else {
            keys.insert(replaceKey);
        }
    }
    void withdrawAll() override {}
    void getAuthorizationStatus(std::function<void(bool)> answer) override { answer(true); }
    void requestAuthorization(std::function<void(bool, const QString&)> answer) override { answer(true, {}); }
};

// 300 findings in 6 s, in batches of 5 every 100 ms, one critical in five, spread over
// `folders` watched folders: the bubbles shown and the posts made.
std::pair<int, int> flood(ModelContainer& container, int folders) {
    CountingCenter center;
    WatcherStatus::shared().setModelContainer(&container);
    std::pair<int, int> shown;
    {
        AppDelegate delegate(QString(), center, {});
        int sent = 0;
        QTimer timer;
        QEventLoop loop;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            for (int k = 0; k < 5 && sent < 300; ++k, ++sent) {
                const QString folder = QString("/home/dev/src/repo%1").arg(sent % folders);
                delegate.recordFindings({WatchEvent{QString("%1/.git/hooks/h%2").arg(folder).arg(sent),
                                                    {"Create"},
                                                    "Git hook modified",
                                                    sent % 5 ? "high" : "critical"}});
            }
            if (sent >= 300) timer.stop();
        });
        timer.start(100);
        QTimer::singleShot(8000, &loop, &QEventLoop::quit);  // the last summary included
        loop.exec();
        shown = {center.bubbles(), center.posts};
    }
    WatcherStatus::shared().setModelContainer(nullptr);
    return shown;
}

double percentile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1,
                           static_cast<std::size_t>(q * static_cast<double>(values.size())))];
}

// Shows a new panel and returns the milliseconds until its first paint.
class PaintWatch : public QObject {
  public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

double openPanel(ModelContainer& container) {
    QElapsedTimer clock;
    clock.start();
    auto* panel = new FindingsView(container, nullptr, WatcherStatus::shared());
    PaintWatch watch;
    panel->installEventFilter(&watch);
    panel->resize(360, 520);
    panel->show();
    while (!watch.painted) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    panel->removeEventFilter(&watch);
    delete panel;
    QCoreApplication::processEvents();
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::setUpIconTheme();
    const long count = argc > 1 ? std::atol(argv[1]) : 1'000'000;
    QTemporaryDir dir;
    const QString path = dir.path() + "/default.store";
    const qint64 base = QDateTime::currentMSecsSinceEpoch() - count;
    {
        auto container = makeModelContainerOrExit(path);
        for (long i = 0; i < count; i += 10000) {
            for (long k = i; k < std::min(count, i + 10000); ++k)
                container->findings().add(makeFinding(k, base + k, k % 1000 != 0));
            container->save();
        }
    }
    QElapsedTimer clock;
    clock.start();
    auto container = makeModelContainerOrExit(path);
    std::printf("store with %ld findings opened in %.1f ms\n", count,
                static_cast<double>(clock.nsecsElapsed()) / 1e6);

    std::vector<double> opens;
    for (int i = 0; i < 7; ++i) opens.push_back(openPanel(*container));
    std::printf("panel open to first paint: median %.1f ms, worst %.1f ms (7 opens, the first included)\n",
                percentile(opens, 0.5), *std::max_element(opens.begin(), opens.end()));

    // The panel stays open while a burst is stored.
    FindingsView panel(*container, nullptr, WatcherStatus::shared());
    panel.resize(360, 520);
    panel.show();
    QCoreApplication::processEvents();
    std::vector<double> lateness, saves;
    long next = count;
    QElapsedTimer beat;
    QTimer heartbeat, writer;
    heartbeat.setTimerType(Qt::PreciseTimer);
    writer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        lateness.push_back(std::max(0.0, static_cast<double>(beat.nsecsElapsed()) / 1e6 - 5.0));
        beat.restart();
    });
    QObject::connect(&writer, &QTimer::timeout, [&] {
        QElapsedTimer save;
        save.start();
        for (int k = 0; k < 10; ++k, ++next) container->findings().add(makeFinding(next, base + next));
        container->save();
        QCoreApplication::processEvents();  // the panel's refresh and repaint belong to the save
        saves.push_back(static_cast<double>(save.nsecsElapsed()) / 1e6);
    });
    beat.start();
    heartbeat.start(5);
    writer.start(10);
    QTimer::singleShot(10000, &app, &QCoreApplication::quit);
    QApplication::exec();
    std::printf("burst with the panel open: %ld findings saved in 10 s\n", next - count);
    std::printf("  save with the panel's refresh: median %.2f ms, p99 %.2f ms, worst %.2f ms\n",
                percentile(saves, 0.5), percentile(saves, 0.99),
                *std::max_element(saves.begin(), saves.end()));
    std::printf("  event loop stall (5 ms heartbeat lateness): median %.2f ms, p99 %.2f ms, worst %.2f ms\n",
                percentile(lateness, 0.5), percentile(lateness, 0.99),
                *std::max_element(lateness.begin(), lateness.end()));
    std::printf("  rows held at the end: %zu (new alerts first)\n", panel.findings().size());
    panel.hide();

    // The history over the whole store.
    {
        std::vector<double> historyOpens, historyFilled;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer open;
            open.start();
            auto* history = new HistoryView(*container, nullptr);
            PaintWatch watch;
            history->installEventFilter(&watch);
            history->resize(760, 520);
            history->show();
            while (!watch.painted) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            historyOpens.push_back(static_cast<double>(open.nsecsElapsed()) / 1e6);
            while (history->isSearching() || history->isCounting())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            historyFilled.push_back(static_cast<double>(open.nsecsElapsed()) / 1e6);
            history->removeEventFilter(&watch);
            delete history;
        }
        std::printf(
            "history open over %ld findings: first paint median %.1f ms (worst %.1f), its first page and "
            "count shown median %.1f ms (worst %.1f)\n",
            next, percentile(historyOpens, 0.5), *std::max_element(historyOpens.begin(), historyOpens.end()),
            percentile(historyFilled, 0.5), *std::max_element(historyFilled.begin(), historyFilled.end()));
        HistoryView history(*container, nullptr);
        history.resize(760, 520);
        history.show();
        QCoreApplication::processEvents();
        while (history.isSearching() || history.isCounting())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        for (const char* text : {"project12", "hook-999999", "no-such-text"}) {
            FindingFilter filter;
            filter.text = text;
            QElapsedTimer search, tick;
            search.start();
            tick.start();
            double stall = 0;
            history.setFilter(filter);
            const double asked = static_cast<double>(search.nsecsElapsed()) / 1e6;
            while (history.isSearching()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                stall = std::max(stall, static_cast<double>(tick.nsecsElapsed()) / 1e6);
                tick.restart();
            }
            history.repaint();
            const double listed = static_cast<double>(search.nsecsElapsed()) / 1e6;
            while (history.isCounting()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                stall = std::max(stall, static_cast<double>(tick.nsecsElapsed()) / 1e6);
                tick.restart();
            }
            std::printf(
                "history search \"%s\": list shown after %.1f ms, count (%lld) after %.1f ms; the window "
                "answered within %.1f ms throughout (%.1f ms to ask)\n",
                text, listed, static_cast<long long>(history.matchCount()),
                static_cast<double>(search.nsecsElapsed()) / 1e6, stall, asked);
        }
    }

    for (const int folders : {1, 2}) {
        const auto [bubbles, posts] = flood(*container, folders);
        std::printf(
            "flood of 300 findings in 6 s, %d watched folder%s, one critical in five: %d bubbles (%d posts, "
            "a summary's updates replacing it in place)\n",
            folders, folders == 1 ? "" : "s", bubbles, posts);
    }
    return 0;
}
