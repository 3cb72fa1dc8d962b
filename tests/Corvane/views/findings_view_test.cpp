// The tray panel and its rows, offscreen, over a real store in a temp folder.

#include "views/findings_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QHoverEvent>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <algorithm>

#include "app/app_delegate.h"
#include "app/corvane_app.h"
#include "app/watcher_status.h"
#include "platform/freedesktop_notifications.h"
#include "store/finding_store.h"
#include "store/model_container.h"
#include "temp_dir.h"
#include "views/finding_delegate.h"
#include "views/finding_list_model.h"
#include "views/toolkit.h"

namespace corvane {
namespace {

class FindingsViewTest : public ::testing::Test {
  protected:
    corvtest::TempDir dir_;
    std::unique_ptr<ModelContainer> container_ =
        makeModelContainerOrExit(QString::fromStdString(dir_ / "store/default.store"));
    FreedesktopNotifications notifications_;
    QList<QString> viewersOpened_;
    std::unique_ptr<AppDelegate> delegate_;
    std::unique_ptr<FindingsView> view_;
    qint64 clock_ = 1'700'000'000'000;

    void SetUp() override {
        WatcherStatus::shared().setModelContainer(container_.get());
        AppDelegate::Views views{{},
                                 [this](const QString& path, const QString&) {
                                     viewersOpened_ << path;
                                     return new QWidget();
                                 },
                                 {}};
        delegate_ = std::make_unique<AppDelegate>(QString(), notifications_, views);
        delegate_->applicationDidFinishLaunching();
        view_ = std::make_unique<FindingsView>(*container_, delegate_.get(), WatcherStatus::shared());
        view_->resize(420, 360);
        view_->show();
    }
    void TearDown() override {
        view_.reset();
        delegate_.reset();
        WatcherStatus::shared().setIsRunning(false);
        WatcherStatus::shared().setModelContainer(nullptr);
    }

    // Stores findings one millisecond apart, oldest first, and waits for the panel to hold
    // the newest.
    void store(const QStringList& severities) {
        FindingRef last;
        for (const QString& severity : severities) {
            const qint64 at = ++clock_;
            last = std::make_shared<Finding>("/r/" + severity + QString::number(at), "Rule " + severity,
                                             severity, QStringList{"Edit"},
                                             QDateTime::fromMSecsSinceEpoch(at, Qt::UTC));
            container_->findings().add(last);
        }
        container_->save();
        ASSERT_TRUE(QTest::qWaitFor([&] { return holds(last->persistentModelID()); }, 5000));
    }
    bool holds(const PersistentIdentifier& id) {
        const auto& all = view_->findings();
        return std::any_of(all.begin(), all.end(),
                           [&](const FindingRef& f) { return f->persistentModelID() == id; });
    }
    QToolButton* toggle() { return view_->findChild<QToolButton*>("warningsToggle"); }
    // The empty state's text while it is what the panel shows, else nothing.
    QString emptyText() {
        auto* empty = view_->findChild<QLabel*>("emptyState");
        return empty && empty->isVisible() ? empty->text() : QString();
    }
    // The rows as the list shows them, top to bottom.
    std::vector<FindingRef> rows() { return view_->shownFindings(); }
    QListView* list() { return view_->listView(); }
    // Where row `row` of the list is, in its viewport.
    QRect rowRect(int row) { return list()->visualRect(list()->model()->index(row, 0)); }
    std::vector<qint64> rowIds(const std::vector<FindingRef>& findings) {
        std::vector<qint64> ids;
        for (const auto& f : findings) ids.push_back(f->persistentModelID().rowId);
        return ids;
    }
    bool acknowledgedInStore(const FindingRef& finding) {
        const FindingRef stored = container_->findings().find(finding->persistentModelID());
        return stored && stored->isAcknowledged();
    }
};

TEST_F(FindingsViewTest, NothingStoredShowsTheOutlineTriangleAndNoCount) {
    EXPECT_EQ(toggle()->property("symbol").toString(), "exclamationmark.triangle");
    EXPECT_EQ(toggle()->text(), "");
    EXPECT_EQ(toggle()->toolTip(), "Show warnings");
    EXPECT_EQ(emptyText(), "No findings yet");
    EXPECT_TRUE(rows().empty());
}

TEST_F(FindingsViewTest, OnlyWarningsAreCountedHiddenAndShownByTheToggle) {
    store({"warning", "warning"});
    EXPECT_EQ(toggle()->text(), "2");
    EXPECT_EQ(emptyText(), "No findings (warnings hidden)");
    QTest::mouseClick(toggle(), Qt::LeftButton);
    EXPECT_TRUE(view_->showWarnings());
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_EQ(toggle()->property("symbol").toString(), "exclamationmark.triangle.fill");
    EXPECT_EQ(toggle()->palette().color(QPalette::ButtonText),
              ui::namedColor(ui::NamedColor::Yellow, view_->palette()));
    EXPECT_EQ(toggle()->toolTip(), "Hide warnings");
}

TEST_F(FindingsViewTest, OnlyAlertsWithWarningsShownSaysNoWarnings) {
    store({"critical", "high"});
    QTest::mouseClick(toggle(), Qt::LeftButton);
    EXPECT_EQ(emptyText(), "No warnings");
}

// New alerts are never pushed out by the hundred newest; once acknowledged, they are.
// (High ones: "Acknowledge All" asks before taking critical ones the list never showed.)
TEST_F(FindingsViewTest, NewAlertsStayBeyondTheHundredNewestUntilAcknowledged) {
    store(QStringList(150, "high"));
    store(QStringList(100, "warning"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return toggle()->text() == "250"; }, 1000))
        << toggle()->text().toStdString();
    EXPECT_EQ(emptyText(), "");
    // Loaded a page at a time as the list is scrolled: every new alert is listed.
    for (int i = 0; i < 50 && rows().size() < 150; ++i) {
        list()->scrollToBottom();
        QTest::qWait(20);
    }
    EXPECT_EQ(rows().size(), 150u);
    QTest::mouseClick(view_->findChild<QToolButton*>("acknowledgeAllButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return toggle()->text() == "100"; }, 5000))
        << toggle()->text().toStdString();
    EXPECT_EQ(emptyText(), "No findings (warnings hidden)")
        << "the older alerts are beyond the newest hundred";
    EXPECT_FALSE(view_->findChild<QToolButton*>("acknowledgeAllButton")->isVisible());
}

TEST_F(FindingsViewTest, UnknownSeverityIsCountedButNeverListed) {
    store({"severe"});
    EXPECT_EQ(toggle()->text(), "1");
    EXPECT_EQ(emptyText(), "No findings yet");
    QTest::mouseClick(toggle(), Qt::LeftButton);
    EXPECT_EQ(emptyText(), "No warnings");
}

// New alerts first, critical ones before high ones, each newest first; then the
// acknowledged ones, newest first.
TEST_F(FindingsViewTest, NewAlertsComeFirstThenTheRestByTimeNewestFirst) {
    store({"high", "critical", "high"});
    auto listed = rows();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]->severity(), "critical");
    EXPECT_EQ(listed[1]->severity(), "high");
    EXPECT_EQ(listed[2]->severity(), "high");
    EXPECT_GT(listed[1]->timestamp(), listed[0]->timestamp()) << "a newer high one stays below";
    EXPECT_GT(listed[1]->timestamp(), listed[2]->timestamp());
    container_->findings().acknowledge({listed[1]->persistentModelID()});
    container_->save();
    const auto expected =
        std::vector<qint64>{listed[0]->persistentModelID().rowId, listed[2]->persistentModelID().rowId,
                            listed[1]->persistentModelID().rowId};
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowIds(rows()) == expected; }, 5000));
}

// A flood of high alerts after a critical one leaves the critical one on top.
TEST_F(FindingsViewTest, AFloodOfHighAlertsNeverPushesACriticalOneDown) {
    store({"critical"});
    const FindingRef critical = rows().front();
    store(QStringList(300, "high"));
    const auto listed = rows();
    ASSERT_GE(listed.size(), 100u);
    EXPECT_EQ(listed[0]->persistentModelID(), critical->persistentModelID());
    for (size_t i = 2; i < listed.size(); ++i) {
        ASSERT_EQ(listed[i]->severity(), "high") << i;
        ASSERT_GT(listed[i - 1]->timestamp(), listed[i]->timestamp()) << "newest first, row " << i;
    }
    EXPECT_EQ(toggle()->text(), "301");
}

// A burst inserts rows above the ones shown and leaves those as they are (selection, place).
TEST_F(FindingsViewTest, NewFindingsGoOnTopAndTheRowsStillShownAreKept) {
    store({"critical", "high", "critical"});
    container_->findings().acknowledgeAll();
    container_->save();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rows().front()->isNewAlert(); }, 5000));
    const std::vector<FindingRef> first = rows();
    const QPersistentModelIndex oldest(list()->model()->index(2, 0));
    QSignalSpy resets(list()->model(), &QAbstractItemModel::modelReset);
    store({"high", "warning", "critical"});
    auto listed = rows();
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_EQ(rowIds({listed.begin() + 2, listed.end()}), rowIds(first)) << "below the new ones";
    EXPECT_EQ(resets.count(), 0) << "rows inserted, not the list rebuilt";
    ASSERT_TRUE(oldest.isValid());
    EXPECT_EQ(oldest.row(), 4);

    // Beyond the newest hundred, the acknowledged rows go; the new alerts stay.
    store(QStringList(97, "high"));
    listed = rows();
    EXPECT_EQ(listed.size(), 99u);
    EXPECT_FALSE(oldest.isValid());
    EXPECT_TRUE(
        std::all_of(listed.begin(), listed.end(), [](const FindingRef& f) { return f->isNewAlert(); }));

    // To the warnings and back: the list is the store's again, in order.
    QTest::mouseClick(toggle(), Qt::LeftButton);
    ASSERT_EQ(rows().size(), 1u);
    QTest::mouseClick(toggle(), Qt::LeftButton);
    EXPECT_EQ(rows().size(), 99u);
    EXPECT_EQ(emptyText(), "");
}

TEST_F(FindingsViewTest, ClearEmptiesTheRowsAndTheCountAtOnceAndCanBeUndone) {
    store({"critical", "warning"});
    delegate_->setUndoTime(std::chrono::milliseconds(400));
    auto* undoBar = view_->findChild<QWidget*>("undoBar");
    // Cleared from view at once, still stored, and undone.
    QTest::mouseClick(view_->findChild<QToolButton*>("clearButton"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return rows().empty(); }, 1000))
        << "at once, or a moment after the last change";
    EXPECT_EQ(toggle()->text(), "");
    EXPECT_TRUE(undoBar->isVisible());
    EXPECT_EQ(delegate_->attention().newAlerts, 0) << "the tray forgets cleared alerts too";
    QTest::mouseClick(view_->findChild<QPushButton*>("undoButton"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return rows().size() == 1u; }, 1000));
    EXPECT_EQ(toggle()->text(), "2");
    EXPECT_FALSE(undoBar->isVisible());
    EXPECT_EQ(delegate_->attention().newAlerts, 1);
    QTest::qWait(600);
    EXPECT_EQ(view_->findings().size(), 2u) << "an undone clear deletes nothing later";

    // Not undone: deleted once the time is up; what came meanwhile stays.
    QTest::mouseClick(view_->findChild<QToolButton*>("clearButton"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return rows().empty(); }, 1000));
    EXPECT_EQ(emptyText(), "No findings yet");
    store({"high"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !undoBar->isVisible(); }, 5000));
    EXPECT_EQ(container_->findings().count(), 1);
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(toggle()->text(), "1");
    EXPECT_EQ(emptyText(), "");
}

TEST_F(FindingsViewTest, StatusFollowsTheWatcher) {
    auto* status = view_->findChild<QLabel*>("statusText");
    EXPECT_EQ(status->text(), "Watcher stopped");
    WatcherStatus::shared().setIsRunning(true);
    EXPECT_EQ(status->text(), "Watcher running");
    WatcherStatus::shared().setIsRunning(false);
    EXPECT_EQ(status->text(), "Watcher stopped");
}

TEST_F(FindingsViewTest, RowsReadAsTheFindingAndOpenOnAClickAnywhereWhichAcknowledges) {
    store({"critical", "high", "warning"});
    EXPECT_EQ(severityMark(Severity::Critical).toUtf8(), QByteArray("\xE2\x9B\x94"
                                                                    "CRITICAL:"));
    EXPECT_EQ(severityMark(Severity::High).toUtf8(), QByteArray("\xE2\x9D\x97"));
    EXPECT_EQ(severityMark(Severity::Warning).toUtf8(), QByteArray("\xE2\x9A\xA0\xEF\xB8\x8F"));
    EXPECT_EQ(severityMark(Severity::Other), severityMark(Severity::Warning));
    const auto listed = rows();
    ASSERT_EQ(listed.size(), 2u);
    const QString text = list()->model()->index(0, 0).data(Qt::AccessibleTextRole).toString();
    EXPECT_TRUE(text.startsWith("Critical: Rule critical, " + listed[0]->path() + ", edited, "))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(", new")) << text.toStdString();
    // Blank space on the first line, between the rule name and the time.
    const QRect row = rowRect(0);
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, QPoint(row.center().x(), row.top() + 8));
    ASSERT_EQ(viewersOpened_.size(), 1);
    EXPECT_EQ(viewersOpened_[0], listed[0]->path());
    EXPECT_TRUE(QTest::qWaitFor([&] { return acknowledgedInStore(listed[0]); }, 5000))
        << "opened is dealt with";
    EXPECT_TRUE(QTest::qWaitFor([&] { return delegate_->attention().newAlerts == 1; }, 5000));
    const auto now = rows();
    const int again =
        static_cast<int>(std::find_if(now.begin(), now.end(),
                                      [&](const FindingRef& f) {
                                          return f->persistentModelID() == listed[0]->persistentModelID();
                                      }) -
                         now.begin());
    const QRect moved = rowRect(again);
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, QPoint(moved.center().x(), moved.top() + 8));
    EXPECT_EQ(viewersOpened_.size(), 1) << "the same window is raised again";
}

// Every mark is drawn in colour, the warning's "⚠️" too (a text font's plain "⚠" would
// otherwise win over the emoji).
TEST_F(FindingsViewTest, EveryMarkIsDrawnInColour) {
    if (!QFontDatabase::families().contains("Noto Color Emoji")) GTEST_SKIP() << "no colour emoji font";
    store({"warning", "high", "critical"});
    for (const bool warnings : {true, false}) {
        if (view_->showWarnings() != warnings) QTest::mouseClick(toggle(), Qt::LeftButton);
        for (int row = 0; row < list()->model()->rowCount(); ++row) {
            const QImage shot = list()->viewport()->grab(rowRect(row)).toImage();
            bool coloured = false;
            for (int x = 8; x < 30 && !coloured; ++x) {
                for (int y = 0; y < shot.height() / 2 && !coloured; ++y)
                    coloured = QColor(shot.pixel(x * shot.devicePixelRatio(), y * shot.devicePixelRatio()))
                                   .hsvSaturation() > 120;
            }
            EXPECT_TRUE(coloured) << (warnings ? "warning" : "alert") << " row " << row;
        }
    }
}

// A row under the pointer is lit as a button is, and darker while the mouse button is held.
TEST_F(FindingsViewTest, RowsShowHoverAndPressedStates) {
    store({"high", "high"});
    // A point of the row's background, clear of its text and marks.
    const QPoint blank(rowRect(0).right() - 40, rowRect(0).bottom() - 3);
    const auto shade = [&] { return list()->viewport()->grab().toImage().pixelColor(blank).lightness(); };
    const int plain = shade();
    // The pointer comes over the row (sent as the window system would).
    QHoverEvent enter(QEvent::HoverEnter, blank, list()->viewport()->mapToGlobal(blank), QPoint(-1, -1));
    QApplication::sendEvent(list()->viewport(), &enter);
    QHoverEvent move(QEvent::HoverMove, blank, list()->viewport()->mapToGlobal(blank), QPoint(-1, -1));
    QApplication::sendEvent(list()->viewport(), &move);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shade() != plain; }, 2000)) << "no hover state";
    const int hovered = shade();
    QTest::mousePress(list()->viewport(), Qt::LeftButton, {}, blank);
    const int pressed = shade();
    EXPECT_LT(pressed, hovered);
    QTest::mouseRelease(list()->viewport(), Qt::LeftButton, {}, blank);
    EXPECT_GT(shade(), pressed) << "still drawn pressed once let go";
}

// A row's button and the A key acknowledge without opening; the tray's count follows.
TEST_F(FindingsViewTest, RowsAreAcknowledgedByTheirButtonAndByTheKeyboard) {
    store({"critical", "high", "high"});
    EXPECT_EQ(delegate_->attention(), (FindingStore::Attention{3, Severity::Critical}));
    const auto listed = rows();
    QTest::mouseMove(list()->viewport(), rowRect(0).center());
    const QRect button = FindingDelegate::acknowledgeButtonRect(rowRect(0));
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, button.center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return acknowledgedInStore(listed[0]); }, 5000));
    EXPECT_TRUE(viewersOpened_.isEmpty());

    list()->setFocus();
    // Once the panel shows the critical one dealt with, A on a high one takes that.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto shown = rows();
            return std::none_of(shown.begin(), shown.end(), [](const FindingRef& f) {
                return f->severity() == "critical" && f->isNewAlert();
            });
        },
        5000));
    const auto now = rows();
    const int fresh = static_cast<int>(
        std::find_if(now.begin(), now.end(), [](const FindingRef& f) { return f->isNewAlert(); }) -
        now.begin());
    list()->setCurrentIndex(list()->model()->index(fresh, 0));
    QTest::keyClick(list(), Qt::Key_A);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return delegate_->attention() == FindingStore::Attention{1, Severity::High};
        },
        5000));
    EXPECT_TRUE(viewersOpened_.isEmpty());
    QTest::keyClick(list(), Qt::Key_Return);
    EXPECT_EQ(viewersOpened_.size(), 1) << "Enter opens the current row";
}

// "9 sec. ago" does not stay that: times are recomputed when the panel is shown and every
// so often while it is.
TEST_F(FindingsViewTest, RelativeTimesAreRecomputedWhenShownAndWhileVisible) {
    store({"critical"});
    QSignalSpy refreshed(list()->model(), &QAbstractItemModel::dataChanged);
    view_->hide();
    view_->show();
    EXPECT_GE(refreshed.count(), 1) << "when shown";
    refreshed.clear();
    view_->setTimeRefreshInterval(std::chrono::milliseconds(200));
    view_->hide();
    view_->show();
    refreshed.clear();
    EXPECT_TRUE(QTest::qWaitFor([&] { return refreshed.count() >= 2; }, 3000)) << "while visible";
    view_->hide();
    refreshed.clear();
    QTest::qWait(500);
    EXPECT_EQ(refreshed.count(), 0) << "not while hidden";
}

// The panel opens at the top, on the newest alert, with the keyboard on the list (never
// on Quit, where Enter quits), however it was left.
TEST_F(FindingsViewTest, ThePanelOpensAtTheTopOnTheNewestAlertWithTheKeyboardOnTheList) {
    store(QStringList(150, "high"));
    list()->scrollToBottom();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list()->verticalScrollBar()->value() > 0; }, 2000));
    list()->setCurrentIndex(list()->model()->index(list()->model()->rowCount() - 1, 0));
    view_->findChild<QToolButton*>("quitButton")->setFocus();
    view_->hide();
    store({"high"});
    view_->show();
    const FindingRef newest = rows().front();
    EXPECT_EQ(newest->path(), "/r/high" + QString::number(clock_));
    EXPECT_EQ(list()->verticalScrollBar()->value(), 0);
    const FindingRef current = findingOf(list()->currentIndex());
    ASSERT_TRUE(current);
    EXPECT_EQ(current->persistentModelID(), newest->persistentModelID());
    EXPECT_EQ(view_->focusWidget(), list());
}

// After A the keyboard is on the next new alert (the nearest above when none is below),
// not on the acknowledged row wherever that goes.
TEST_F(FindingsViewTest, AfterTheAKeyTheNextNewAlertIsCurrent) {
    struct Case {
        int row;
        int expected;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 2}, Case{2, 1}}) {
        container_->findings().acknowledgeAll();
        container_->save();
        store({"high", "high", "high"});
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto shown = rows();
                return std::count_if(shown.begin(), shown.end(),
                                     [](const FindingRef& f) { return f->isNewAlert(); }) == 3;
            },
            5000));
        const auto before = rows();
        list()->setFocus();
        list()->setCurrentIndex(list()->model()->index(c.row, 0));
        QTest::keyClick(list(), Qt::Key_A);
        const PersistentIdentifier wanted = before[c.expected]->persistentModelID();
        ASSERT_TRUE(findingOf(list()->currentIndex())) << c.row;
        EXPECT_EQ(findingOf(list()->currentIndex())->persistentModelID(), wanted) << c.row;
        // Once the list is read again, with the acknowledged row moved down.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto shown = rows();
                return std::any_of(shown.begin(), shown.end(), [&](const FindingRef& f) {
                    return f->persistentModelID() == before[c.row]->persistentModelID() &&
                           f->isAcknowledged();
                });
            },
            5000))
            << c.row;
        ASSERT_TRUE(findingOf(list()->currentIndex())) << c.row;
        EXPECT_EQ(findingOf(list()->currentIndex())->persistentModelID(), wanted) << c.row;
    }
}

// "Acknowledge All" takes a new critical alert along only once it was shown; one never in
// view is asked about, and stays new unless the user takes only the others.
struct AcknowledgeAllCase {
    const char* name;
    bool scrolledAway;   // the critical one came while the list was scrolled down
    const char* answer;  // the question's button clicked, or nothing when none is expected
    qint64 leftNew;
};

class AcknowledgeAllTest : public FindingsViewTest,
                           public ::testing::WithParamInterface<AcknowledgeAllCase> {};

TEST_P(AcknowledgeAllTest, ACriticalAlertNeverShownIsNeverAcknowledgedUnasked) {
    const AcknowledgeAllCase& c = GetParam();
    store(QStringList(300, "high"));
    if (c.scrolledAway) {
        list()->scrollToBottom();
        ASSERT_TRUE(QTest::qWaitFor([&] { return list()->verticalScrollBar()->value() > 0; }, 2000));
    }
    store({"critical"});
    const FindingRef critical = rows().front();
    ASSERT_EQ(critical->severity(), "critical");
    const auto inView = [&] {
        const QModelIndex index = list()->model()->index(0, 0);
        return findingOf(index)->persistentModelID() == critical->persistentModelID() &&
               list()->viewport()->rect().contains(list()->visualRect(index).center());
    };
    ASSERT_EQ(inView(), !c.scrolledAway);
    QTest::mouseClick(view_->findChild<QToolButton*>("acknowledgeAllButton"), Qt::LeftButton);
    auto* question = view_->findChild<QMessageBox*>("acknowledgeAllQuestion");
    ASSERT_EQ(question != nullptr, c.answer != nullptr);
    if (question) {
        EXPECT_EQ(question->text(),
                  "A critical alert has not been shown yet. It stays new until you have looked at it.");
        auto* others = question->findChild<QPushButton*>("acknowledgeOthers");
        ASSERT_NE(others, nullptr);
        EXPECT_EQ(others->text(), "Acknowledge the 300 high ones");
        EXPECT_EQ(question->defaultButton(), question->button(QMessageBox::Cancel)) << "Enter takes nothing";
        QAbstractButton* answer = QString(c.answer) == "others" ? static_cast<QAbstractButton*>(others)
                                                                : question->button(QMessageBox::Cancel);
        answer->click();
        EXPECT_TRUE(inView()) << "the critical one told of is shown";
        EXPECT_EQ(findingOf(list()->currentIndex())->persistentModelID(), critical->persistentModelID());
    }
    ASSERT_TRUE(container_->save());
    EXPECT_EQ(container_->findings().attention().newAlerts, c.leftNew);
    EXPECT_EQ(container_->findings().find(critical->persistentModelID())->isAcknowledged(), c.leftNew == 0);
    if (!question) return;
    // Shown now, it goes with the rest when asked again.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !view_->findChild<QMessageBox*>("acknowledgeAllQuestion"); }, 2000));
    QTest::mouseClick(view_->findChild<QToolButton*>("acknowledgeAllButton"), Qt::LeftButton);
    EXPECT_EQ(view_->findChild<QMessageBox*>("acknowledgeAllQuestion"), nullptr);
    ASSERT_TRUE(container_->save());
    EXPECT_EQ(container_->findings().attention().newAlerts, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Panel, AcknowledgeAllTest,
    ::testing::Values(AcknowledgeAllCase{"CriticalInView", false, nullptr, 0},
                      AcknowledgeAllCase{"CriticalNeverShownCancelled", true, "cancel", 301},
                      AcknowledgeAllCase{"CriticalNeverShownOthersTaken", true, "others", 1}),
    [](const ::testing::TestParamInfo<AcknowledgeAllCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace corvane
