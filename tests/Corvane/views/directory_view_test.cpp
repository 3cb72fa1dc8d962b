// The watched-directories window, offscreen, over a real store, with the real folder
// chooser driven as a user would, and the blocks it makes the supervisor write read back
// from a pipe.

#include "views/directory_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <filesystem>

#include "app/corvane_app.h"
#include "app/watcher_status.h"
#include "platform/freedesktop_notifications.h"
#include "standin_notification_server.h"
#include "standin_portal.h"
#include "store/directory_store.h"
#include "store/finding_store.h"
#include "store/model_container.h"
#include "temp_dir.h"

namespace corvane {
namespace {

// Gives each test a store of its own and a pipe in the place of the daemon's input. SetUp connects
// both to the shared WatcherStatus, but the view is made only by show(), so a test can first fill
// the store or start a service on the bus.
class DirectoryViewTest : public ::testing::Test {
  protected:
    // Declared before container_ and so destroyed after it: the store's directory outlives the
    // store.
    corvtest::TempDir dir_;
    std::unique_ptr<ModelContainer> container_ =
        makeModelContainerOrExit(QString::fromStdString(dir_ / "store/default.store"));
    FreedesktopNotifications notifications_;
    std::unique_ptr<DirectoryView> view_;
    // WatcherStatus writes to pipe_[1]; blocks() reads from pipe_[0].
    int pipe_[2] = {-1, -1};
    QByteArray received_;

    void SetUp() override {
        // Without O_NONBLOCK the read loop in blocks() would hang on an empty pipe instead of
        // ending.
        ASSERT_EQ(::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK), 0);
        WatcherStatus::shared().setModelContainer(container_.get());
        WatcherStatus::shared().setInputPipe(pipe_[1]);
        WatcherStatus::shared().setIsRunning(true);
    }
    void TearDown() override {
        // The view was built on the container and WatcherStatus, so it goes first. The shared
        // object is then detached from the pipe and the store before they are closed and
        // destroyed, since it outlives this test.
        view_.reset();
        WatcherStatus::shared().setIsRunning(false);
        WatcherStatus::shared().setInputPipe(-1);
        WatcherStatus::shared().setModelContainer(nullptr);
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }
    void show() {
        view_ = std::make_unique<DirectoryView>(*container_, notifications_, WatcherStatus::shared());
        view_->resize(420, 280);
        view_->show();
    }
    // Everything written to the daemon's input so far.
    QByteArray blocks() {
        char buffer[4096];
        // What is read is kept, so blocks() returns everything since the start of the test or the
        // last received_.clear(), not just the newest block.
        for (ssize_t n; (n = ::read(pipe_[0], buffer, sizeof buffer)) > 0;) received_.append(buffer, n);
        return received_;
    }
    // Compares the whole record, not its end: an extra block that arrives before the match makes
    // the wait fail. qWaitFor keeps the event loop running meanwhile.
    bool waitForBlocks(const QByteArray& expected) {
        return QTest::qWaitFor([&] { return blocks() == expected; }, 5000);
    }
    QStringList listedPaths() {
        QStringList paths;
        for (auto* label : view_->findChildren<QLabel*>("directoryPath")) paths << label->text();
        return paths;
    }
    // Picks `path` in the folder chooser as a user would: type it, press Return.
    void choose(const std::string& path) {
        QTest::mouseClick(view_->findChild<QToolButton*>("addButton"), Qt::LeftButton);
        // No desktop portal on the test's bus: Qt's own chooser, once the portal is found missing.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view_->folderChooser() != nullptr; }, 5000));
        QFileDialog* dialog = view_->folderChooser();
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        EXPECT_FALSE(dialog->isModal());
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText(QString::fromStdString(path));
        QTest::keyClick(name, Qt::Key_Return);
        // Waits only for the chooser to go. The new row and block may come later, so callers wait
        // for those themselves.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view_->folderChooser(); }, 5000));
    }
};

TEST_F(DirectoryViewTest, EmptyStoreShowsTheEmptyStateAndSendsAnEmptyList) {
    show();
    EXPECT_NE(view_->findChild<QWidget*>("emptyState"), nullptr);
    EXPECT_EQ(view_->findChild<QLabel*>("emptyText")->text(),
              "Add a directory to start monitoring\nfor malicious file changes");
    // In a block each path ends with a newline and an empty line closes it; an empty list is sent
    // as two newlines.
    EXPECT_TRUE(waitForBlocks("\n\n"));
}

TEST_F(DirectoryViewTest, AddingThroughTheChooserListsAndSendsTheDirectory) {
    // Percent-encoding would turn the space into %20 and the accented letter into %C3%A9, so this
    // name makes the comparisons below tell a decoded path from an encoded one.
    std::filesystem::create_directories(dir_ / "projects/R&D caf\u00e9");
    show();
    ASSERT_TRUE(waitForBlocks("\n\n"));
    const std::string chosen = dir_ / "projects/R&D caf\u00e9";
    choose(chosen);
    const QString path = QString::fromStdString(chosen);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listedPaths() == QStringList{path}; }, 5000))
        << listedPaths().join(",").toStdString();
    EXPECT_EQ(view_->findChild<QWidget*>("emptyState"), nullptr);
    // Two blocks in a row: the empty list from opening the window, then the list with the new
    // path.
    EXPECT_TRUE(waitForBlocks("\n\n" + path.toUtf8() + "\n\n")) << blocks().toStdString();
    // Decoded, never percent-encoded, and stored with the flags of a new directory.
    const auto& stored = container_->directories().records();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored.front()->watchNewFiles());
    EXPECT_FALSE(stored.front()->watchNewDirectories());
}

// Where the desktop has a portal, its chooser is the one asked; only its own answer counts.
TEST_F(DirectoryViewTest, DesktopsOwnChooserIsAskedThroughItsPortal) {
    std::filesystem::create_directories(dir_ / "picked");
    // Takes the portal's bus name before the view asks for it, and gives it up at the end of the
    // test, so the other tests find no portal.
    corvtest::StandInPortal portal;
    ASSERT_TRUE(portal.isRegistered());
    show();
    ASSERT_TRUE(waitForBlocks("\n\n"));
    auto* add = view_->findChild<QToolButton*>("addButton");

    // Cancelled: nothing added, and no second chooser.
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return portal.calls.size() == 1; }, 5000));
    EXPECT_EQ(portal.calls[0].options.value("directory").toBool(), true);
    EXPECT_EQ(portal.calls[0].title, "Choose a Folder to Watch");
    QTest::qWait(100);  // the reply reaches the view
    portal.respond(1, {});
    // Nothing should change here, so there is no condition to wait for; the fixed pause gives a
    // wrong reaction time to show.
    QTest::qWait(300);
    EXPECT_EQ(view_->folderChooser(), nullptr);
    EXPECT_TRUE(listedPaths().isEmpty());

    // Another peer on the bus answering in the portal's place is not heard.
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return portal.calls.size() == 2; }, 5000));
    QTest::qWait(100);
    {
        // A connection of its own has its own unique name on the bus, so the forged signal differs
        // from a real answer in its sender, while path, interface and member are the same.
        QDBusConnection impostor = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "impostor");
        QDBusMessage forged = QDBusMessage::createSignal(portal.calls.back().requestPath,
                                                         "org.freedesktop.portal.Request", "Response");
        // Response 0 with a uri is what an accepted choice looks like, so a view that ignored the
        // sender would list /etc.
        forged << 0u << QVariantMap{{"uris", QStringList{"file:///etc"}}};
        ASSERT_TRUE(impostor.send(forged));
        QTest::qWait(300);
        QDBusConnection::disconnectFromBus("impostor");
    }
    EXPECT_TRUE(listedPaths().isEmpty());

    // Chosen: the folder is watched.
    const QString picked = QString::fromStdString(dir_ / "picked");
    // Answers the same second call: the forged signal must not have used up the request.
    portal.respond(0, {QUrl::fromLocalFile(picked).toString()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return listedPaths() == QStringList{picked}; }, 5000))
        << listedPaths().join(",").toStdString();
    // The record still starts with the opening block and holds just one more, so neither the
    // cancelled nor the forged answer sent anything.
    EXPECT_TRUE(waitForBlocks("\n\n" + picked.toUtf8() + "\n\n")) << blocks().toStdString();
    EXPECT_EQ(view_->folderChooser(), nullptr);
}

TEST_F(DirectoryViewTest, SameFolderTwiceIsListedAndSentTwiceAndRemovalSendsTheRest) {
    std::filesystem::create_directories(dir_ / "a");
    std::filesystem::create_directories(dir_ / "b");
    show();
    choose(dir_ / "a");
    choose(dir_ / "a");
    choose(dir_ / "b");
    const QString a = QString::fromStdString(dir_ / "a");
    const QString b = QString::fromStdString(dir_ / "b");
    ASSERT_TRUE(QTest::qWaitFor([&] { return listedPaths().size() == 3; }, 5000));
    // Only the end is compared, because every choice before the last has sent a block of its own.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return blocks().endsWith((a + "\n" + a + "\n" + b + "\n\n").toUtf8()); }, 5000))
        << blocks().toStdString();
    // Starts the record afresh, so that the comparison below covers the removal alone.
    received_.clear();
    QTest::mouseClick(view_->findChildren<QToolButton*>("removeButton").first(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listedPaths().size() == 2; }, 5000));
    // One "a" is left: removing an entry takes away that entry and not every entry with its path.
    EXPECT_TRUE(waitForBlocks((a + "\n" + b + "\n\n").toUtf8())) << blocks().toStdString();
}

// A removal leaves the list and the watch set at once and can be undone for a while; only
// then is the directory deleted.
TEST_F(DirectoryViewTest, RemovalCanBeUndoneUntilItsTimeIsUp) {
    container_->directories().add(std::make_shared<Directory>(QUrl::fromLocalFile("/src/a")));
    container_->directories().add(std::make_shared<Directory>(QUrl::fromLocalFile("/src/b")));
    container_->save();
    show();
    // Short enough to wait out, yet long enough for the steps up to the undo click to fit in.
    view_->setUndoTime(std::chrono::milliseconds(400));
    ASSERT_TRUE(waitForBlocks("/src/a\n/src/b\n\n"));
    received_.clear();
    QTest::mouseClick(view_->findChildren<QToolButton*>("removeButton").first(), Qt::LeftButton);
    // Read without waiting: the row has to be gone when the click returns, while the record is
    // still in the store.
    EXPECT_EQ(listedPaths(), QStringList{"/src/b"});
    EXPECT_TRUE(waitForBlocks("/src/b\n\n")) << blocks().toStdString();
    EXPECT_TRUE(view_->findChild<QWidget*>("undoBar")->isVisible());
    QTest::mouseClick(view_->findChild<QPushButton*>("undoRemoveButton"), Qt::LeftButton);
    EXPECT_EQ(listedPaths().size(), 2);
    // The record was cleared before the removal, so it holds the list without /src/a and then the
    // restored one, with /src/a back in first place.
    EXPECT_TRUE(waitForBlocks("/src/b\n\n/src/a\n/src/b\n\n")) << blocks().toStdString();
    // Longer than the 400 ms undo time, so a deletion still pending after the undo would have
    // happened by now.
    QTest::qWait(600);
    EXPECT_EQ(container_->directories().records().size(), 2u) << "undone: nothing deleted later";

    QTest::mouseClick(view_->findChildren<QToolButton*>("removeButton").first(), Qt::LeftButton);
    // Waits on the store and not on the list, which shrinks at the click; the record goes only
    // when the undo time has passed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return container_->directories().records().size() == 1; }, 5000));
    EXPECT_EQ(listedPaths(), QStringList{"/src/b"});
    EXPECT_FALSE(view_->findChild<QWidget*>("undoBar")->isVisible());
}

TEST_F(DirectoryViewTest, DirectoryWithBothFlagsOffIsListedButNeverSent) {
    // Passes false for all four booleans, while /src/loud takes the constructor's defaults.
    container_->directories().add(
        std::make_shared<Directory>(QUrl::fromLocalFile("/src/quiet"), false, false, false, false));
    container_->directories().add(std::make_shared<Directory>(QUrl::fromLocalFile("/src/loud")));
    container_->save();
    show();
    EXPECT_EQ(listedPaths().size(), 2);
    // The comparison is exact, so a line for /src/quiet would fail it even though the window lists
    // both.
    EXPECT_TRUE(waitForBlocks("/src/loud\n\n"));
}

// The row says why it is there before anything is pressed; pressed, it says what the
// check found; a notification server that starts later takes it away unasked.
TEST_F(DirectoryViewTest, PermissionRowShowsOnlyWithoutANotificationServer) {
    show();
    QTest::qWait(300);
    EXPECT_TRUE(view_->showNotificationPermissionButton());
    auto* allow = view_->findChild<QPushButton*>("allowNotificationsButton");
    auto* status = view_->findChild<QLabel*>("permissionStatus");
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(allow->isVisible());
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(status->text(), "No notification server answers: findings still appear in the panel.");
    QTest::mouseClick(allow, Qt::LeftButton);
    // The leading "Still" sets the answer to the press apart from the text that stood there before
    // it.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return status->text() ==
                   "Still no notification server answers: findings still appear in the panel.";
        },
        5000));

    {
        // The inner scope bounds the server's life: at its end the destructor gives up the bus
        // name, and the view has to notice that too.
        corvtest::StandInNotificationServer server;
        ASSERT_TRUE(server.isRegistered());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !view_->showNotificationPermissionButton(); }, 5000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !allow->isVisible(); }, 5000));

        // A second view, opened while a server is already there, covers the case where the row
        // should not be needed at all; the first view covers the change.
        DirectoryView authorized(*container_, notifications_, WatcherStatus::shared());
        authorized.show();
        QTest::qWait(300);
        EXPECT_FALSE(authorized.showNotificationPermissionButton());
        EXPECT_FALSE(authorized.findChild<QPushButton*>("allowNotificationsButton")->isVisible());
    }
    // The server gone again: the row comes back with its reason.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view_->showNotificationPermissionButton(); }, 5000));
    EXPECT_TRUE(allow->isVisible());
    EXPECT_EQ(status->text(), "No notification server answers: findings still appear in the panel.");
}

// The rows line up with the title row: each path starts under the heading, each remove
// button stands under the add button.
TEST_F(DirectoryViewTest, RowsLineUpWithTheTitleRow) {
    for (const char* path : {"/src/app", "/src/lib"})
        container_->directories().add(std::make_shared<Directory>(QUrl::fromLocalFile(path)));
    ASSERT_TRUE(container_->save());
    show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return listedPaths().size() == 2; }, 5000));
    // Lets pending layout events run, since the labels can exist before they have their final
    // positions.
    QTest::qWait(50);
    auto* heading = view_->findChild<QLabel*>("title");
    auto* add = view_->findChild<QToolButton*>("addButton");
    // contentsRect leaves out a label's margins, so it is the text's edge that is compared, and
    // mapTo puts both sides into the view's coordinates.
    const int headingLeft = heading->mapTo(view_.get(), heading->contentsRect().topLeft()).x();
    // Middles are compared so that the buttons may differ in width: one 24 wide at x 380 and one
    // 16 wide at 384 both have their middle at 391.
    const int addMiddle = add->mapTo(view_.get(), add->rect().center()).x();
    for (auto* path : view_->findChildren<QLabel*>("directoryPath"))
        EXPECT_EQ(path->mapTo(view_.get(), path->contentsRect().topLeft()).x(), headingLeft);
    for (auto* remove : view_->findChildren<QToolButton*>("removeButton"))
        EXPECT_EQ(remove->mapTo(view_.get(), remove->rect().center()).x(), addMiddle);
}

}  // namespace
}  // namespace corvane
