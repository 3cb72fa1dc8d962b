// Names that look like markup (a finding's path, a rule, a watched folder) are shown
// character for character by every label, tool tip and accessible name, and no image such
// a name points at is ever read. Offscreen, over a real store in a temp folder; the images
// named are a FIFO and a file watched for being opened.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>
#include <atomic>
#include <filesystem>
#include <thread>

#include "app/app_delegate.h"
#include "app/corvane_app.h"
#include "app/tray_shell.h"
#include "app/watcher_status.h"
#include "models/watch_event.h"
#include "platform/freedesktop_notifications.h"
#include "store/directory_store.h"
#include "store/finding_store.h"
#include "store/model_container.h"
#include "temp_dir.h"
#include "views/directory_view.h"
#include "views/elided_label.h"
#include "views/file_viewer_view.h"
#include "views/finding_list_model.h"
#include "views/findings_view.h"
#include "views/history_view.h"
#include "views/toolkit.h"

// Failures print the text, not its bytes.
static void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace corvane {
namespace {

using namespace std::chrono_literals;

// What Qt shows for `text` in a label or tool tip of `format`: it judges AutoText itself.
QString shownText(const QString& text, Qt::TextFormat format = Qt::AutoText) {
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text))) return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

QString accessibleText(QObject* object, QAccessible::Text which) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    return accessible ? accessible->text(which) : QString();
}

// Lets whatever opens `fifo` for reading go at once (a writer that opens and closes gives
// it its end), so that a name read as markup fails the test instead of hanging it.
class FifoRelease {
  public:
    explicit FifoRelease(std::string fifo)
        : thread_([this, fifo = std::move(fifo)] {
              while (!stop_) {
                  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  if (fd >= 0) ::close(fd);
                  std::this_thread::sleep_for(2ms);
              }
          }) {}
    ~FifoRelease() {
        stop_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class PlainTextTest : public ::testing::Test {
  protected:
    corvtest::TempDir dir_;
    std::string bait_ = dir_ / "bait";
    std::unique_ptr<ModelContainer> container_ =
        makeModelContainerOrExit(QString::fromStdString(dir_ / "store/default.store"));
    FreedesktopNotifications notifications_;
    std::unique_ptr<AppDelegate> delegate_;
    std::unique_ptr<FifoRelease> release_;
    int inotify_ = -1;

    void SetUp() override {
        std::filesystem::create_directories(bait_);
        ASSERT_EQ(::mkfifo((bait_ + "/fifo").c_str(), 0600), 0);
        corvtest::writeFile(bait_ + "/probe.png", "not read\n");
        inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(inotify_, 0);
        ASSERT_GE(::inotify_add_watch(inotify_, bait_.c_str(), IN_OPEN | IN_CREATE), 0);
        release_ = std::make_unique<FifoRelease>(bait_ + "/fifo");
        WatcherStatus::shared().setModelContainer(container_.get());
        AppDelegate::Views views{{}, [](const QString&, const QString&) { return new QWidget(); }, {}};
        delegate_ = std::make_unique<AppDelegate>(QString(), notifications_, views);
    }
    void TearDown() override {
        QToolTip::hideText();
        delegate_.reset();
        WatcherStatus::shared().setModelContainer(nullptr);
        release_.reset();
        ::close(inotify_);
    }

    // Names that Qt would take for markup: images on a FIFO and on a watched file, a style,
    // a link, entities, and the window title's modified mark.
    QStringList names() const {
        const QString bait = QString::fromStdString(bait_);
        return {"<img src=\"" + bait + "/fifo\">",
                "<img src=\"" + bait + "/probe.png\" width=\"300\">",
                "<b>x</b> <i>y</i>",
                "<u>u",
                "<a href=\"https://example.invalid/\">link</a>",
                "&lt;b&gt; &amp; &#65;",
                "x[*]y"};
    }
    // A long path holding `name`, so that every label that elides does.
    static QString pathWith(const QString& name) {
        return "/r/" + QString(40, 'd') + "/" + name + "/" + QString(40, 'f') + ".txt";
    }

    // Nothing opened either bait: a marker made after everything else is the last event.
    void expectNoBaitRead() {
        corvtest::writeFile(bait_ + "/marker");
        QStringList opened;
        bool marker = false;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!marker && std::chrono::steady_clock::now() < deadline) {
            alignas(inotify_event) char buffer[4096];
            const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
            if (n <= 0) {
                QTest::qWait(5);
                continue;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const QString name = event->len ? QString::fromUtf8(event->name) : QString();
                if (name == "marker") marker = true;
                if (!marker && (name == "fifo" || name == "probe.png")) opened << name;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        EXPECT_TRUE(marker);
        EXPECT_TRUE(opened.isEmpty()) << opened.join(", ").toStdString();
    }

    // Shows the tool tip of `at` in `widget` as a hover does; what it shows, or "" for none.
    static QString hoverToolTip(QWidget* widget, QPoint at) {
        QToolTip::hideText();
        QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
        QApplication::sendEvent(widget, &help);
        // Ignored: the widget has no tool tip (the last one may still be fading).
        return help.isAccepted() && QToolTip::isVisible() ? shownText(QToolTip::text()) : QString();
    }

    // Every label of `window` shows its text as it is.
    static void expectLabelsPlain(QWidget* window) {
        (void)window->grab();  // drawn, so that anything a label would load is loaded
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (label->objectName() == "qtooltip_label") continue;  // Qt's own, for tool tips
            EXPECT_EQ(shownText(label->text(), label->textFormat()), label->text())
                << label->objectName().toStdString();
        }
    }

    void storeFindings() {
        qint64 at = 1'700'000'000'000;
        for (const QString& name : names()) {
            container_->findings().add(
                std::make_shared<Finding>(pathWith(name), "Rule " + name, "critical", QStringList{"Edit"},
                                          QDateTime::fromMSecsSinceEpoch(++at, Qt::UTC)));
        }
        container_->save();
    }

    // Each row of `list` shows its path in its tool tip and reads its rule and path.
    void expectRowsPlain(QListView* list) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount() == names().size(); }, 10000));
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            const QModelIndex index = list->model()->index(row, 0);
            const FindingRef finding = findingOf(index);
            ASSERT_NE(finding, nullptr);
            list->scrollTo(index);
            const QPoint at = list->visualRect(index).center();
            EXPECT_EQ(hoverToolTip(list->viewport(), at), visibleText(finding->path()));
            QAccessibleInterface* table = QAccessible::queryAccessibleInterface(list);
            ASSERT_NE(table, nullptr);
            const QString read = table->child(row)->text(QAccessible::Name);
            EXPECT_TRUE(read.contains(finding->ruleName()) && read.contains(finding->path()))
                << read.toStdString();
        }
    }
};

TEST_F(PlainTextTest, PanelRowsShowPathsAndRulesAsTheyAre) {
    storeFindings();
    FindingsView panel(*container_, AppDelegate::shared(), WatcherStatus::shared());
    panel.resize(420, 360);
    panel.show();
    expectRowsPlain(panel.listView());
    expectLabelsPlain(&panel);
    expectNoBaitRead();
}

TEST_F(PlainTextTest, HistoryRowsShowPathsAndRulesAsTheyAre) {
    storeFindings();
    HistoryView history(*container_, AppDelegate::shared(), FindingFilter{});
    history.resize(760, 520);
    history.show();
    expectRowsPlain(history.listView());
    expectLabelsPlain(&history);
    expectNoBaitRead();
}

TEST_F(PlainTextTest, WatchedFolderRowsShowTheirNamesAsTheyAre) {
    for (const QString& name : names()) {
        container_->directories().add(
            std::make_shared<Directory>(QUrl::fromLocalFile(pathWith(name)), true, false, false, false));
    }
    container_->save();
    DirectoryView view(*container_, notifications_, WatcherStatus::shared());
    view.resize(260, 400);  // narrow: every path is elided and has its tool tip
    view.show();
    const auto labels = view.findChildren<ui::ElidedLabel*>("directoryPath");
    const auto buttons = view.findChildren<QToolButton*>("removeButton");
    ASSERT_EQ(labels.size(), names().size());
    ASSERT_EQ(buttons.size(), names().size());
    QStringList shown;
    for (qsizetype i = 0; i < labels.size(); ++i) {
        ui::ElidedLabel* label = labels[i];
        shown << label->text();
        ASSERT_TRUE(label->isElided()) << label->text().toStdString();
        EXPECT_EQ(hoverToolTip(label, QPoint(2, 2)), label->text());
        EXPECT_EQ(accessibleText(label, QAccessible::Name), label->text());
        EXPECT_EQ(accessibleText(label, QAccessible::Description), label->text());
        EXPECT_EQ(accessibleText(buttons[i], QAccessible::Name), "Stop watching " + label->text());
    }
    QStringList expected;
    for (const QString& name : names()) expected << visibleText(pathWith(name));
    std::sort(shown.begin(), shown.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(shown, expected);
    expectLabelsPlain(&view);
    expectNoBaitRead();
}

TEST_F(PlainTextTest, FileViewerHeaderAndWindowTitleShowNamesAsTheyAre) {
    for (const QString& name : names()) {
        const QString path = pathWith(name) + "/" + name;  // the file's own name is the markup
        FileViewerView viewer(path, "Rule " + name);
        viewer.setGitProbe(GITPROBE_PATH);
        viewer.resize(420, 300);
        viewer.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.isLoaded(); }, 15000)) << name.toStdString();
        struct Label {
            const char* object;
            QString text;
        };
        for (const Label& l : {Label{"fileName", visibleText(lastPathComponent(path))},
                               Label{"path", visibleText(path)}, Label{"ruleBadge", "Rule " + name}}) {
            auto* label = viewer.findChild<ui::ElidedLabel*>(l.object);
            ASSERT_NE(label, nullptr) << l.object;
            EXPECT_EQ(label->text(), l.text) << l.object;
            if (label->isElided()) {
                EXPECT_EQ(hoverToolTip(label, QPoint(2, 2)), l.text) << l.object;
                EXPECT_EQ(accessibleText(label, QAccessible::Description), l.text) << l.object;
            }
        }
        expectLabelsPlain(&viewer);

        // The window the finding opens in is named by the file, modified mark and all.
        auto finding = std::make_shared<Finding>(path, "Rule", "critical", QStringList{"Edit"},
                                                 QDateTime::currentDateTimeUtc());
        container_->findings().add(finding);
        container_->save();
        delegate_->openFileViewer(finding);
        QWidget* window = delegate_->fileViewerWindows().value(finding->persistentModelID());
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(accessibleText(window, QAccessible::Name), visibleText(lastPathComponent(path)));
        delete window;
    }
    expectNoBaitRead();
}

// Whatever corvd gives as its reason, the tray's tip is plain for Qt's tool tip (the XEmbed
// tray) as it is for a StatusNotifierItem host (plain text by protocol).
TEST_F(PlainTextTest, TrayTipWithAStopReasonThatLooksLikeMarkupIsPlain) {
    for (const QString& name : names()) {
        for (const qint64 alerts : {0, 2}) {
            const TrayLook look = trayLook(alerts, Severity::Critical, true, name);
            EXPECT_FALSE(Qt::mightBeRichText(look.toolTip)) << look.toolTip.toStdString();
            EXPECT_TRUE(look.toolTip.contains("\n" + name + (alerts ? "\n" : "")))
                << look.toolTip.toStdString();
            QToolTip::showText(QPoint(10, 10), look.toolTip);
            ASSERT_TRUE(QToolTip::isVisible());
            EXPECT_EQ(shownText(QToolTip::text()), look.toolTip);
        }
    }
    expectNoBaitRead();
}

TEST(PlainToolTipTest, ShowsEveryCharacterWithItsLineBreaksAndSpaces) {
    for (const QString& text : {QString("<img src=\"/dev/zero\">"), QString("a  <b>b</b>\n  c &amp; d"),
                                QString("plain"), QString("<!DOCTYPE html><p>x</p>"), QString("'\"<>&")}) {
        const QString tip = ui::plainToolTip(text);
        EXPECT_TRUE(Qt::mightBeRichText(tip)) << "never left to Qt's guess";
        EXPECT_EQ(shownText(tip), text);
    }
    EXPECT_TRUE(ui::plainToolTip(QString()).isEmpty()) << "no text, no tool tip";
}

}  // namespace
}  // namespace corvane
