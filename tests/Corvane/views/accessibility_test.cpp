// What keyboard and screen-reader users meet: names, roles, the order of Tab and the keys
// that close windows, through Qt's accessibility interfaces, offscreen.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QShortcut>
#include <QTest>
#include <QToolButton>

#include "app/app_delegate.h"
#include "app/corvane_app.h"
#include "app/watcher_status.h"
#include "platform/freedesktop_notifications.h"
#include "store/directory_store.h"
#include "store/finding_store.h"
#include "store/model_container.h"
#include "temp_dir.h"
#include "views/directory_view.h"
#include "views/file_viewer_view.h"
#include "views/findings_view.h"
#include "views/history_view.h"
#include "views/toolkit.h"

namespace corvane {
namespace {

class AccessibilityTest : public ::testing::Test {
  protected:
    corvtest::TempDir dir_;
    std::unique_ptr<ModelContainer> container_ =
        makeModelContainerOrExit(QString::fromStdString(dir_ / "store/default.store"));
    FreedesktopNotifications notifications_;
    std::unique_ptr<AppDelegate> delegate_;

    void SetUp() override {
        WatcherStatus::shared().setModelContainer(container_.get());
        delegate_ = std::make_unique<AppDelegate>(QString(), notifications_, AppDelegate::Views{});
        container_->findings().add(
            std::make_shared<Finding>("/src/app/.git/hooks/pre-commit", "Git hook modified", "critical",
                                      QStringList{"Create"}, QDateTime::currentDateTimeUtc().addSecs(-120)));
        container_->save();
    }
    void TearDown() override {
        delegate_.reset();
        WatcherStatus::shared().setModelContainer(nullptr);
    }
    static QString nameOf(QObject* object) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
        return accessible ? accessible->text(QAccessible::Name) : QString();
    }
    // The first element of the tree below `root` with `role` and `name`, as a screen reader
    // walks it from the window; null when it cannot be reached.
    static QAccessibleInterface* reach(QAccessibleInterface* root, QAccessible::Role role,
                                       const QString& name) {
        if (!root) return nullptr;
        if (root->role() == role && root->text(QAccessible::Name) == name) return root;
        for (int i = 0; i < root->childCount(); ++i) {
            if (QAccessibleInterface* found = reach(root->child(i), role, name)) return found;
        }
        return nullptr;
    }
};

// Each watched folder is a list item named by its path, holding its path and a remove
// button named for it, all reachable from the window; pressing the button removes the folder.
TEST_F(AccessibilityTest, WatchedFoldersAreNamedItemsWithTheirPathAndRemoveButton) {
    const QStringList paths{"/home/u/notes and drafts", "/src/app"};
    for (const QString& path : paths)
        container_->directories().add(std::make_shared<Directory>(QUrl::fromLocalFile(path)));
    container_->save();
    DirectoryView view(*container_, notifications_, WatcherStatus::shared());
    view.resize(420, 280);
    view.show();
    QWidget* listWidget = view.findChild<QWidget*>("directoryList");
    ASSERT_NE(listWidget, nullptr);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(listWidget);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), "Watched directories");
    ASSERT_EQ(list->childCount(), 2);
    for (int i = 0; i < 2; ++i) {
        QAccessibleInterface* row = list->child(i);
        EXPECT_EQ(row->role(), QAccessible::ListItem);
        EXPECT_EQ(row->text(QAccessible::Name), paths[i]);
        ASSERT_EQ(row->childCount(), 2) << paths[i].toStdString();
        EXPECT_EQ(row->child(0)->role(), QAccessible::StaticText);
        EXPECT_EQ(row->child(0)->text(QAccessible::Name), paths[i]);
        EXPECT_EQ(row->child(1)->role(), QAccessible::Button);
        EXPECT_EQ(row->child(1)->text(QAccessible::Name), "Stop watching " + paths[i]);
    }
    // A button pressed this way clicks a moment later, as if animated.
    list->child(0)->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            list = QAccessible::queryAccessibleInterface(view.findChild<QWidget*>("directoryList"));
            return list && list->childCount() == 1;
        },
        5000));
    EXPECT_EQ(list->child(0)->text(QAccessible::Name), paths[1]);
}

// The history's search field and the findings lists say what they are.
TEST_F(AccessibilityTest, SearchFieldAndListsHaveNames) {
    HistoryView history(*container_, AppDelegate::shared());
    history.show();
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&history);
    QAccessibleInterface* search = reach(window, QAccessible::EditableText, "Search findings");
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->object(), history.findChild<QLineEdit*>("searchField"));
    QAccessibleInterface* list = reach(window, QAccessible::List, "Findings");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->object(), history.listView());

    FindingsView panel(*container_, AppDelegate::shared(), WatcherStatus::shared());
    panel.show();
    EXPECT_EQ(nameOf(panel.listView()), "Findings");
    EXPECT_NE(reach(QAccessible::queryAccessibleInterface(&panel), QAccessible::List, "Findings"), nullptr);
}

TEST_F(AccessibilityTest, PanelControlsHaveNamesAndRowsReadTheWholeFinding) {
    FindingsView panel(*container_, AppDelegate::shared(), WatcherStatus::shared());
    panel.show();
    struct Case {
        const char* object;
        const char* name;
    };
    for (const Case& c :
         {Case{"clearButton", "Clear all findings"}, Case{"directoriesButton", "Watched directories"},
          Case{"quitButton", "Quit Corvane"}, Case{"warningsToggle", "Show warnings"}}) {
        auto* button = panel.findChild<QToolButton*>(c.object);
        ASSERT_NE(button, nullptr) << c.object;
        EXPECT_EQ(nameOf(button), c.name) << c.object;
        EXPECT_EQ(button->toolTip(), c.name) << c.object;
        EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->role(), QAccessible::Button) << c.object;
    }
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(panel.listView());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_GE(list->childCount(), 1);
    const QString row = list->child(0)->text(QAccessible::Name);
    EXPECT_TRUE(row.startsWith("Critical: Git hook modified, /src/app/.git/hooks/pre-commit, created, 2 min"))
        << row.toStdString();
}

// Tab walks the panel's controls and takes the list as one stop, however many rows it has.
TEST_F(AccessibilityTest, TabVisitsEachControlOnceAndTheListOnce) {
    for (int i = 0; i < 30; ++i) {
        container_->findings().add(std::make_shared<Finding>(
            "/src/f" + QString::number(i), "Git hook modified", "high", QStringList{"Edit"}));
    }
    container_->save();
    FindingsView panel(*container_, AppDelegate::shared(), WatcherStatus::shared());
    panel.show();
    QApplication::setActiveWindow(&panel);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    panel.findChild<QToolButton*>("warningsToggle")->setFocus(Qt::TabFocusReason);
    QStringList stops;
    for (int i = 0; i < 12; ++i) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        stops << focus->objectName();
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    EXPECT_EQ(stops.count("findingsList"), stops.count("warningsToggle")) << stops.join(",").toStdString();
    const qsizetype first = stops.indexOf("warningsToggle");
    const QStringList round = stops.mid(first, stops.indexOf("warningsToggle", first + 1) - first);
    for (const char* name : {"clearButton", "directoriesButton", "quitButton", "findingsList"})
        EXPECT_EQ(round.count(name), 1) << name << " in " << round.join(",").toStdString();
    EXPECT_LE(round.size(), 8) << round.join(",").toStdString();

    // Arrows move in the list; the keyboard's row is the first one when the list takes focus.
    panel.listView()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(panel.listView(), Qt::Key_Down);
    EXPECT_GE(panel.listView()->currentIndex().row(), 0);
}

// The viewer's Diff/File picker is a tab list to assistive technology, one stop for Tab whose
// arrows pick the tab.
TEST_F(AccessibilityTest, ViewerPickerIsATabListOfTabs) {
    FileViewerView viewer("/nonexistent/file", "Git hook modified");
    viewer.show();
    auto* picker = viewer.findChild<ui::SegmentedPicker*>("tabPicker");
    ASSERT_NE(picker, nullptr);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(picker);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::PageTabList);
    ASSERT_EQ(list->childCount(), 2);
    QStringList names;
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface* tab = list->child(i);
        EXPECT_EQ(tab->role(), QAccessible::PageTab);
        names << tab->text(QAccessible::Name);
    }
    EXPECT_EQ(names, (QStringList{"Diff", "File"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.isLoaded(); }, 15000));
    const int chosen = picker->currentIndex();
    EXPECT_TRUE(list->child(chosen)->state().selected);
    EXPECT_FALSE(list->child(1 - chosen)->state().selected);

    picker->setFocus(Qt::TabFocusReason);
    QTest::keyClick(picker, Qt::Key_Right);
    EXPECT_EQ(picker->currentIndex(), 1 - chosen);
    EXPECT_EQ(viewer.selectedTab(), allViewerTabs()[static_cast<std::size_t>(1 - chosen)]);
    EXPECT_TRUE(list->child(1 - chosen)->state().selected);
    QTest::keyClick(picker, Qt::Key_Left);
    EXPECT_EQ(picker->currentIndex(), chosen);
    list->child(1 - chosen)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(picker->currentIndex(), 1 - chosen);
    // The segments are not stops of their own.
    for (auto* segment : picker->findChildren<QToolButton*>()) EXPECT_EQ(segment->focusPolicy(), Qt::NoFocus);
}

// Ctrl+W closes a window, Esc closes a viewer and the panel, and neither reaches past its
// own window.
TEST_F(AccessibilityTest, KeysCloseWindows) {
    FileViewerView viewer("/nonexistent/file", "Git hook modified");
    viewer.show();
    QApplication::setActiveWindow(&viewer);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&viewer));
    QTest::keyClick(&viewer, Qt::Key_Escape);
    EXPECT_FALSE(viewer.isVisible());

    HistoryView history(*container_, AppDelegate::shared());
    history.show();
    QApplication::setActiveWindow(&history);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&history));
    QTest::keyClick(&history, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(history.isVisible());

    // The panel closes on Esc as a window of its own (without a tray) and as the tray's popup.
    FindingsView panel(*container_, AppDelegate::shared(), WatcherStatus::shared());
    panel.show();
    QApplication::setActiveWindow(&panel);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    QTest::keyClick(&panel, Qt::Key_Escape);
    EXPECT_FALSE(panel.isVisible());
    panel.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    panel.show();
    QApplication::setActiveWindow(&panel);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    QTest::keyClick(&panel, Qt::Key_Escape);
    EXPECT_FALSE(panel.isVisible());
}

}  // namespace
}  // namespace corvane
