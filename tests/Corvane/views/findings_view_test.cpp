// The tray panel and its rows, offscreen, over a real store in a temp folder.

#include "views/findings_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QLayout>
#include <algorithm>
#include <QPointer>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include "app/app_delegate.h"
#include "app/corvane_app.h"
#include "app/watcher_status.h"
#include "platform/freedesktop_notifications.h"
#include "store/model_context.h"
#include "temp_dir.h"
#include "views/finding_row.h"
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
        AppDelegate::Views views{{}, [this](const QString& path, const QString&) {
                                     viewersOpened_ << path;
                                     return new QWidget();
                                 }};
        delegate_ = std::make_unique<AppDelegate>(QString(), notifications_, views);
        view_ = std::make_unique<FindingsView>(*container_);
        view_->resize(420, 360);
        view_->show();
    }
    void TearDown() override {
        view_.reset();
        delegate_.reset();
        WatcherStatus::shared().setIsRunning(false);
        WatcherStatus::shared().setModelContainer(nullptr);
    }

    // Stores findings one millisecond apart, oldest first, and waits for the panel.
    void store(const QStringList& severities) {
        for (const QString& severity : severities) {
            const qint64 at = ++clock_;
            container_->mainContext().insert(std::make_shared<Finding>("/r/" + severity + QString::number(at),
                                                                       "Rule " + severity, severity, QStringList{"Edit"},
                                                                       QDateTime::fromMSecsSinceEpoch(at, Qt::UTC)));
        }
        container_->mainContext().save();
        total_ += static_cast<std::size_t>(severities.size());
        const std::size_t expected = std::min<std::size_t>(100, total_);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view_->findings().size() == expected; }, 5000));
    }
    QToolButton* toggle() { return view_->findChild<QToolButton*>("warningsToggle"); }
    QString emptyText() {
        auto* empty = view_->findChild<QLabel*>("emptyState");
        return empty ? empty->text() : QString();
    }
    // The rows as the list shows them, top to bottom.
    QList<FindingRow*> rows() {
        QLayout* list = view_->findChild<QScrollArea*>("findingsList")->widget()->layout();
        QList<FindingRow*> found = view_->findChildren<FindingRow*>();
        std::sort(found.begin(), found.end(), [&](FindingRow* a, FindingRow* b) {
            return list->indexOf(a->parentWidget()) < list->indexOf(b->parentWidget());
        });
        return found;
    }
    std::size_t total_ = 0;
};

TEST_F(FindingsViewTest, NothingStoredShowsTheOutlineTriangleAndNoCount) {
    EXPECT_EQ(toggle()->property("symbol").toString(), "exclamationmark.triangle");
    EXPECT_EQ(toggle()->text(), "");
    EXPECT_EQ(toggle()->toolTip(), "Show warnings");
    EXPECT_EQ(emptyText(), "No findings yet");
    EXPECT_TRUE(rows().isEmpty());
}

TEST_F(FindingsViewTest, OnlyWarningsAreCountedHiddenAndShownByTheToggle) {
    store({"warning", "warning"});
    EXPECT_EQ(toggle()->text(), "2");
    EXPECT_EQ(emptyText(), "No findings (warnings hidden)");
    QTest::mouseClick(toggle(), Qt::LeftButton);
    EXPECT_TRUE(view_->showWarnings());
    EXPECT_EQ(rows().size(), 2);
    EXPECT_EQ(toggle()->property("symbol").toString(), "exclamationmark.triangle.fill");
    EXPECT_EQ(toggle()->palette().color(QPalette::ButtonText), ui::namedColor(ui::NamedColor::Yellow, view_->palette()));
    EXPECT_EQ(toggle()->toolTip(), "Hide warnings");
}

TEST_F(FindingsViewTest, OnlyAlertsWithWarningsShownSaysNoWarnings) {
    store({"critical", "high"});
    QTest::mouseClick(toggle(), Qt::LeftButton);
    EXPECT_EQ(emptyText(), "No warnings");
}

TEST_F(FindingsViewTest, OnlyTheHundredNewestCount) {
    QStringList many(50, "critical");
    store(many);
    store(QStringList(100, "warning"));
    EXPECT_EQ(toggle()->text(), "100");
    EXPECT_EQ(emptyText(), "No findings (warnings hidden)") << "the older criticals are beyond the newest hundred";
}

TEST_F(FindingsViewTest, UnknownSeverityIsCountedButNeverListed) {
    store({"severe"});
    EXPECT_EQ(toggle()->text(), "1");
    EXPECT_EQ(emptyText(), "No findings yet");
    QTest::mouseClick(toggle(), Qt::LeftButton);
    EXPECT_EQ(emptyText(), "No warnings");
}

TEST_F(FindingsViewTest, AlertsAreOrderedByTimeOnlyNewestFirst) {
    store({"high", "critical", "high"});
    const auto listed = rows();
    ASSERT_EQ(listed.size(), 3);
    EXPECT_EQ(listed[0]->finding()->severity(), "high");
    EXPECT_EQ(listed[1]->finding()->severity(), "critical");
    EXPECT_GT(listed[0]->finding()->timestamp(), listed[1]->finding()->timestamp());
}

TEST_F(FindingsViewTest, NewFindingsGoOnTopAndTheRowsStillShownAreKept) {
    const auto idsOf = [](const QList<FindingRow*>& listed) {
        std::vector<PersistentIdentifier> ids;
        for (FindingRow* row : listed) ids.push_back(row->finding()->persistentModelID());
        return ids;
    };
    const auto shownIds = [&] {
        std::vector<PersistentIdentifier> ids;
        for (const auto& finding : view_->shownFindings()) ids.push_back(finding->persistentModelID());
        return ids;
    };
    store({"critical", "high", "critical"});
    const QList<FindingRow*> first = rows();
    const QPointer<FindingRow> oldest = first.back();
    store({"high", "warning", "critical"});
    QList<FindingRow*> listed = rows();
    ASSERT_EQ(listed.size(), 5);
    EXPECT_EQ(listed.mid(2), first) << "the same row widgets, below the new ones";
    EXPECT_EQ(idsOf(listed), shownIds());

    // Beyond the newest hundred, the oldest rows go.
    store(QStringList(97, "high"));
    listed = rows();
    ASSERT_EQ(listed.size(), 99);
    EXPECT_TRUE(oldest.isNull());
    EXPECT_EQ(idsOf(listed), shownIds());

    // To the warnings and back: the list is the store's again, in order.
    QTest::mouseClick(toggle(), Qt::LeftButton);
    ASSERT_EQ(rows().size(), 1);
    QTest::mouseClick(toggle(), Qt::LeftButton);
    EXPECT_EQ(idsOf(rows()), shownIds());
    EXPECT_EQ(emptyText(), "");
}

TEST_F(FindingsViewTest, ClearEmptiesTheRowsAndTheCountAtOnceAndCanBeUndone) {
    store({"critical", "warning"});
    delegate_->setUndoTime(std::chrono::milliseconds(400));
    auto* undoBar = view_->findChild<QWidget*>("undoBar");
    // Cleared from view at once, still stored, and undone.
    QTest::mouseClick(view_->findChild<QToolButton*>("clearButton"), Qt::LeftButton);
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_EQ(toggle()->text(), "");
    EXPECT_TRUE(undoBar->isVisible());
    EXPECT_EQ(view_->findings().size(), 2u);
    QTest::mouseClick(view_->findChild<QPushButton*>("undoButton"), Qt::LeftButton);
    EXPECT_EQ(rows().size(), 1);
    EXPECT_EQ(toggle()->text(), "2");
    EXPECT_FALSE(undoBar->isVisible());
    QTest::qWait(600);
    EXPECT_EQ(view_->findings().size(), 2u) << "an undone clear deletes nothing later";

    // Not undone: deleted once the time is up.
    QTest::mouseClick(view_->findChild<QToolButton*>("clearButton"), Qt::LeftButton);
    EXPECT_TRUE(rows().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view_->findings().empty(); }, 5000));
    EXPECT_FALSE(undoBar->isVisible());
    EXPECT_EQ(toggle()->text(), "");
    EXPECT_EQ(emptyText(), "No findings yet");
    EXPECT_TRUE(rows().isEmpty());
    auto* empty = view_->findChild<QLabel*>("emptyState");
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return std::abs(empty->geometry().center().y() - empty->parentWidget()->height() / 2) <= 2;
    }, 2000)) << "the empty state sits in the middle of the list";
    // After the empty state, new rows take the list again.
    total_ = 0;
    store({"high"});
    ASSERT_EQ(rows().size(), 1);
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

TEST_F(FindingsViewTest, RowsShowTheirSeverityMarkAndOpenOnAClickAnywhere) {
    store({"critical", "high", "warning"});
    EXPECT_EQ(severityMark("critical").toUtf8(), QByteArray("\xE2\x9B\x94" "CRITICAL:"));
    EXPECT_EQ(severityMark("high").toUtf8(), QByteArray("\xE2\x9D\x97"));
    EXPECT_EQ(severityMark("warning").toUtf8(), QByteArray("\xE2\x9A\xA0\xEF\xB8\x8F"));
    EXPECT_EQ(severityMark("odd"), severityMark("warning"));
    const auto listed = rows();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[1]->findChild<QLabel*>("severityMark")->text(), severityMark("critical"));
    EXPECT_EQ(listed[1]->findChild<QLabel*>("ruleName")->text(), "Rule critical");
    EXPECT_FALSE(listed[1]->findChild<QLabel*>("relativeTime")->text().isEmpty());
    // Blank space between the rule name and the time.
    FindingRow* row = listed[0];
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, 6));
    ASSERT_EQ(viewersOpened_.size(), 1);
    EXPECT_EQ(viewersOpened_[0], row->finding()->path());
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, 6));
    EXPECT_EQ(viewersOpened_.size(), 1) << "the same window is raised again";
}

// "9 sec. ago" does not stay that: times are recomputed when the panel is shown and every
// so often while it is.
TEST_F(FindingsViewTest, RelativeTimesAreRecomputedWhenShownAndWhileVisible) {
    container_->mainContext().insert(std::make_shared<Finding>("/r/hook", "Git hook modified", "critical",
                                                               QStringList{"Edit"},
                                                               QDateTime::currentDateTimeUtc().addSecs(-9)));
    container_->mainContext().save();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows().size() == 1; }, 5000));
    auto timeText = [&] { return rows().front()->findChild<QLabel*>("relativeTime")->text(); };
    const QString before = timeText();
    view_->hide();
    QTest::qWait(1200);
    view_->show();
    EXPECT_NE(timeText(), before) << before.toStdString();

    view_->setTimeRefreshInterval(std::chrono::milliseconds(200));
    view_->hide();
    view_->show();
    const QString shown = timeText();
    EXPECT_TRUE(QTest::qWaitFor([&] { return timeText() != shown; }, 3000)) << shown.toStdString();
}

}  // namespace
}  // namespace corvane
