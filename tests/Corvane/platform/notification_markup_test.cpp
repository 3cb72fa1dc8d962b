// Names that look like markup in notifications, through a stand-in notification server on
// a private session bus: shown as they are by a server that reads markup in bodies and by
// one that does not, also when the server changes and for the last word before an exit.

#include <gtest/gtest.h>

#include <QTest>
#include <QThread>

#include "app/app_delegate.h"
#include "platform/freedesktop_notifications.h"
#include "standin_notification_server.h"

namespace corvane {
namespace {

class NotificationMarkupTest : public ::testing::Test {
  protected:
    std::unique_ptr<corvtest::StandInNotificationServer> server_;
    std::unique_ptr<FreedesktopNotifications> notifications_;

    // A new stand-in on the bus, reading markup in bodies or not (one at a time: stand-ins
    // share a connection name).
    void startServer(bool markup) {
        server_.reset();
        server_ = std::make_unique<corvtest::StandInNotificationServer>();
        ASSERT_TRUE(server_->isRegistered());
        if (markup) server_->capabilities << "body-markup";
    }
    bool waitForCalls(qsizetype count) {
        return QTest::qWaitFor([&] { return server_->calls.size() == count; }, 5000);
    }
};

// A rule and a path that look like markup: the title goes as the plain text the protocol
// has it, the body escaped only for a server that reads markup in bodies.
TEST_F(NotificationMarkupTest, FindingIsShownAsItIsByEitherKindOfServer) {
    const QString rule = "<b>Rule</b> &amp; <img src=\"/dev/zero\">";
    const QString path = "/r/<img src=\"/dev/zero\">/<a href=\"x\">a</a>&lt;";
    const QString created = QString::fromUtf8(" \u2014 created");
    struct Case {
        bool markup;
        QString body;
    };
    for (const Case& c :
         {Case{false, path + created},
          Case{true,
               "/r/&lt;img src=&quot;/dev/zero&quot;&gt;/&lt;a href=&quot;x&quot;&gt;a&lt;/a&gt;&amp;lt;" +
                   created}}) {
        startServer(c.markup);
        notifications_ = std::make_unique<FreedesktopNotifications>();
        AppDelegate delegate(QString(), *notifications_, AppDelegate::Views{});
        delegate.postFindingNotification(rule, Severity::Critical, path, {"Create"}, "/r");
        ASSERT_TRUE(waitForCalls(1)) << c.markup;
        EXPECT_EQ(server_->calls[0].summary, QString::fromUtf8("\u26D4 Critical: ") + rule) << c.markup;
        EXPECT_EQ(server_->calls[0].body, c.body) << c.markup;
    }
}

// A server that reads markup takes the name from one that did not: it is asked, and the
// next body reaches it escaped.
TEST_F(NotificationMarkupTest, AnotherServerIsAskedWhetherItReadsMarkup) {
    startServer(false);
    notifications_ = std::make_unique<FreedesktopNotifications>();
    notifications_->post("First", "<b>1</b>", {}, Urgency::Normal);
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(server_->calls[0].body, "<b>1</b>");
    startServer(true);
    notifications_->post("Second", "<b>2</b>", {}, Urgency::Normal);
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(server_->calls[0].summary, "Second");
    EXPECT_EQ(server_->calls[0].body, "&lt;b&gt;2&lt;/b&gt;");
}

// The notification of a process about to end asks first too. It blocks: it runs on a
// thread of its own while the stand-in answers on this one.
TEST_F(NotificationMarkupTest, LastWordBeforeExitIsShownAsItIsByEitherKindOfServer) {
    for (const bool markup : {false, true}) {
        startServer(markup);
        std::unique_ptr<QThread> poster(QThread::create(
            [] { FreedesktopNotifications::postNow("<i>Title</i>", "kept as <b>/r/&amp;</b>"); }));
        poster->start();
        ASSERT_TRUE(waitForCalls(1)) << markup;
        ASSERT_TRUE(QTest::qWaitFor([&] { return poster->isFinished(); }, 5000));
        EXPECT_EQ(server_->calls[0].summary, "<i>Title</i>");
        EXPECT_EQ(server_->calls[0].body,
                  markup ? "kept as &lt;b&gt;/r/&amp;amp;&lt;/b&gt;" : "kept as <b>/r/&amp;</b>");
    }
}

}  // namespace
}  // namespace corvane
