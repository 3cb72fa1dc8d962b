// viewer_bench: the file viewer on a large file with a large diff, offscreen at 640 × 480.
//   - a git repository with a 100,000-line file committed, then 10,000 of its lines changed
//     (every tenth, so git's diff is 10,000 hunks rather than one block)
//   - time from show() until the view's loaded() (file and diff read, then assigned)
//   - time from loaded() until the diff's first paint
//   - the longest stall of the UI thread's event loop while this happens
//   - the File tab: time from switching to it until its first paint
//   - peak memory (VmHWM) before and after
//   - for comparison: reading the file and running git alone, as the worker does, and the
//     two assignments the UI thread makes, each on a fresh widget

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <optional>

#include "platform/file_loading.h"
#include "views/diff_view.h"
#include "views/file_content_view.h"
#include "views/file_viewer_view.h"
#include "views/toolkit.h"

using namespace corvane;

namespace {

constexpr int kLines = 100'000;
constexpr int kEvery = 10;  // every tenth line changes: 10,000 lines

QString lineText(int i, bool changed) {
    return QString("line %1: the quick brown fox jumps over the lazy %2")
        .arg(i + 1, 6, 10, QChar('0'))
        .arg(changed ? "cat, edited" : "dog");
}

bool writeFile(const QString& path, bool changed) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QByteArray text;
    text.reserve(kLines * 64);
    for (int i = 0; i < kLines; ++i)
        text += (lineText(i, changed && i % kEvery == kEvery - 1) + '\n').toUtf8();
    return file.write(text) == text.size();
}

bool git(const QString& dir, const QStringList& args) {
    QProcess process;
    process.setWorkingDirectory(dir);
    // Neither the user's nor the system's git configuration may change the repository.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("GIT_CONFIG_NOSYSTEM", "1");
    env.insert("GIT_CONFIG_GLOBAL", "/dev/null");
    process.setProcessEnvironment(env);
    process.start("git", QStringList{"-c", "user.name=bench", "-c", "user.email=bench@example.invalid", "-c",
                                     "commit.gpgsign=false"} +
                             args);
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        std::fprintf(stderr, "viewer_bench: git %s failed: %s\n", qPrintable(args.join(' ')),
                     process.readAllStandardError().constData());
        return false;
    }
    return true;
}

// A figure of /proc/self/status in KiB ("VmHWM:" the peak resident memory, "VmRSS:" the
// resident memory now), as the kernel counts it.
long statusKiB(const char* key) {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key)) return line.mid(6).trimmed().split(' ').front().toLong();
    }
    return -1;
}

long peakKiB() {
    return statusKiB("VmHWM:");
}

long residentKiB() {
    return statusKiB("VmRSS:");
}

double ms(qint64 ns) {
    return static_cast<double>(ns) / 1e6;
}

// Notes the time of the first paint of a widget once armed.
class FirstPaint : public QObject {
  public:
    explicit FirstPaint(const QElapsedTimer& clock) : clock_(clock) {}
    void arm() {
        armed_ = true;
        at_.reset();
    }
    std::optional<qint64> at() const { return at_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (armed_ && !at_ && event->type() == QEvent::Paint) at_ = clock_.nsecsElapsed();
        return QObject::eventFilter(watched, event);
    }

  private:
    const QElapsedTimer& clock_;
    bool armed_ = false;
    std::optional<qint64> at_;
};

// Runs the event loop until `done` holds or `limitMs` passes; returns whether it holds.
template <typename Done>
bool waitFor(Done done, int limitMs) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < limitMs) {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

// A 100 MB file outside any repository: the time to its first screen, and the memory it
// holds while shown and after its window is closed.
int largeFile(const QString& dir) {
    const QString path = QDir(dir).filePath("huge.log");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return 1;
        QByteArray block;
        for (int i = 0; i < 16'384; ++i) block += (lineText(i, false) + '\n').toUtf8();
        while (file.size() < 100'000'000)
            if (file.write(block) != block.size()) return 1;
    }
    QElapsedTimer alone;
    alone.start();
    const qsizetype shownChars = loadFile(path).text.size();
    const qint64 readNs = alone.nsecsElapsed();
    alone.restart();
    const LoadedDiff noDiff = loadDiff(path);
    const qint64 gitNs = alone.nsecsElapsed();
    std::printf("100 MB file, worker alone: read %.1f ms (%lld characters kept), git %.1f ms (%s)\n",
                ms(readNs), static_cast<long long>(shownChars), ms(gitNs), qPrintable(noDiff.notice));
    const long residentBefore = residentKiB();
    QElapsedTimer clock;
    FirstPaint paint(clock);
    auto* view = new FileViewerView(path, "Git hook modified");
    view->resize(640, 480);
    view->fileContentView()->viewport()->installEventFilter(&paint);
    paint.arm();
    clock.start();
    view->show();
    const bool painted = waitFor([&] { return view->isLoaded() && paint.at().has_value(); }, 120'000);
    const qint64 firstScreen = clock.nsecsElapsed();
    // Then the whole of it, appended part by part.
    waitFor(
        [&] { return !view->fileNotice().startsWith("Loading") && !view->fileContentView()->isFilling(); },
        120'000);
    const qint64 whole = clock.nsecsElapsed();
    const long residentShown = residentKiB();
    view->close();
    view->hide();
    waitFor([] { return false; }, 300);
    const long residentClosed = residentKiB();
    std::printf("100 MB file (%.1f MiB) -> first screen: %8.1f ms%s\n",
                static_cast<double>(QFileInfo(path).size()) / (1 << 20), ms(firstScreen),
                painted ? "" : " (never painted)");
    std::printf("100 MB file -> all of its 64 MiB shown:  %8.1f ms\n", ms(whole));
    std::printf("resident memory: before %.1f MiB, shown %.1f MiB, after closing %.1f MiB\n",
                static_cast<double>(residentBefore) / 1024, static_cast<double>(residentShown) / 1024,
                static_cast<double>(residentClosed) / 1024);
    delete view;
    return painted ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::setUpIconTheme();

    QTemporaryDir dir;
    const QString repo = dir.path();
    const QString path = QDir(repo).filePath("big.txt");
    if (!git(repo, {"init", "-q"}) || !writeFile(path, false) || !git(repo, {"add", "big.txt"}) ||
        !git(repo, {"commit", "-q", "-m", "base"}) || !writeFile(path, true)) {
        return 1;
    }

    const long peakBefore = peakKiB();
    QElapsedTimer clock;
    FirstPaint diffPaint(clock);
    FirstPaint filePaint(clock);

    // The UI thread's longest gap between two ticks of a 5 ms timer: how long the view
    // keeps the event loop from running.
    qint64 lastTick = -1;
    qint64 longestStall = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (lastTick >= 0) longestStall = std::max(longestStall, now - lastTick);
        lastTick = now;
    });

    FileViewerView view(path, "Git hook modified");
    view.resize(640, 480);
    view.diffView()->text()->viewport()->installEventFilter(&diffPaint);
    view.fileContentView()->viewport()->installEventFilter(&filePaint);
    std::optional<qint64> loadedAt;
    QObject::connect(&view, &FileViewerView::loaded, [&] {
        // A large file loads twice (its start, then all of it): the first one counts.
        if (loadedAt) return;
        loadedAt = clock.nsecsElapsed();
        diffPaint.arm();
    });

    clock.start();
    ticker.start();
    view.show();
    if (!waitFor([&] { return loadedAt.has_value(); }, 120'000)) {
        std::fprintf(stderr, "viewer_bench: the view did not load within 120 s\n");
        return 1;
    }
    // Painting is normally asked for by the load itself; repaint only if nothing came.
    if (!waitFor([&] { return diffPaint.at().has_value(); }, 2'000))
        view.diffView()->text()->viewport()->repaint();
    ticker.stop();
    if (!diffPaint.at()) {
        std::fprintf(stderr, "viewer_bench: the diff was never painted\n");
        return 1;
    }
    const qint64 diffLines = view.diff().count('\n');

    const qint64 switchAt = clock.nsecsElapsed();
    filePaint.arm();
    view.setSelectedTab(ViewerTab::file);
    if (!waitFor([&] { return filePaint.at().has_value(); }, 2'000))
        view.fileContentView()->viewport()->repaint();
    const long peakAfter = peakKiB();

    QElapsedTimer worker;
    worker.start();
    const QString content = loadFile(path).text;
    const qint64 readNs = worker.nsecsElapsed();
    const QString diff = loadDiff(path).text;
    const qint64 gitNs = worker.nsecsElapsed() - readNs;

    // What the UI thread does with the results, one part at a time, measured after the peak
    // memory reading so that the extra widgets do not count in it.
    DiffView diffOnly;
    diffOnly.resize(640, 480);
    diffOnly.show();
    QElapsedTimer part;
    part.start();
    diffOnly.setDiff(diff);
    const qint64 setDiffNs = part.nsecsElapsed();
    FileContentView fileOnly;
    fileOnly.resize(640, 480);
    fileOnly.show();
    part.restart();
    fileOnly.setText(content);
    const qint64 setLinesNs = part.nsecsElapsed();

    std::printf("file: %d lines (%.1f MiB), diff: %lld lines, %d changed lines\n", kLines,
                static_cast<double>(QFileInfo(path).size()) / (1 << 20), static_cast<long long>(diffLines),
                kLines / kEvery);
    std::printf("show -> loaded:              %8.1f ms\n", ms(*loadedAt));
    std::printf("loaded -> first diff paint:  %8.1f ms (%.1f ms after show)\n",
                ms(*diffPaint.at() - *loadedAt), ms(*diffPaint.at()));
    std::printf("longest UI-thread stall:     %8.1f ms\n", ms(longestStall));
    std::printf("File tab -> first paint:     %8.1f ms%s\n",
                filePaint.at() ? ms(*filePaint.at() - switchAt) : -1.0,
                filePaint.at() ? "" : " (never painted)");
    std::printf("worker alone: read %.1f ms, git diff %.1f ms (%s)\n", ms(readNs), ms(gitNs),
                content.size() > 0 && diff.size() > 0 ? "ok" : "empty result");
    std::printf("UI thread alone: DiffView::setDiff %.1f ms, FileContentView::setText %.1f ms\n",
                ms(setDiffNs), ms(setLinesNs));
    std::printf("peak memory (VmHWM) before:  %8.1f MiB\n", static_cast<double>(peakBefore) / 1024);
    std::printf("peak memory (VmHWM) after:   %8.1f MiB (+%.1f MiB)\n", static_cast<double>(peakAfter) / 1024,
                static_cast<double>(peakAfter - peakBefore) / 1024);
    return largeFile(dir.path());
}
