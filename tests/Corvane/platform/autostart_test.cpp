/*
 * Checks the login entry and the installed application the way a desktop meets them. The entry is
 * switched on and off under a temporary config folder and its text is read back, and the build is
 * installed under a temporary prefix and started from there. Both resulting desktop files pass
 * through validates, which hands them to an outside checker.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <QFile>
#include <cstdlib>

#include "child_process.h"
#include "temp_dir.h"

namespace corvane {
namespace {

// Where the checker is not installed the file counts as valid, so the tests can run there too.
// Where it is, any output fails the test through EXPECT_EQ, a mere warning included, even if the
// exit status is 0.
bool validates(const std::string& path) {
    if (!QFile::exists("/usr/bin/desktop-file-validate")) return true;
    corvtest::ChildProcess check({"/usr/bin/desktop-file-validate", path});
    const int status = check.wait();
    EXPECT_EQ(check.stdoutText() + check.stderrText(), "") << path;
    return status == 0;
}

TEST(AutostartTest, StartAtLoginWritesAndRemovesAValidEntry) {
    corvtest::TempDir dir;
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    // The config folder does not exist yet, which counts as off; setEnabled has to create the
    // folders on the way to the entry.
    EXPECT_FALSE(Autostart::isEnabled());
    // The space in the path is the reason the program must stand in quotes in the Exec line.
    ASSERT_TRUE(Autostart::setEnabled(true, "/opt/My Apps/Corvane"));
    EXPECT_EQ(Autostart::entryPath().toStdString(), dir / "config/autostart/Corvane.desktop");
    EXPECT_TRUE(Autostart::isEnabled());
    QFile entry(Autostart::entryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    // At login the tray gets a moment to come up before the window stands in for it.
    EXPECT_TRUE(text.contains("Exec=\"/opt/My Apps/Corvane\" --at-login\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("X-GNOME-Autostart-enabled=true\n"));
    EXPECT_TRUE(text.contains("X-GNOME-Autostart-Delay=3\n"));
    EXPECT_TRUE(text.contains("X-KDE-autostart-after=panel\n"));
    EXPECT_TRUE(validates(Autostart::entryPath().toStdString()));
    // Switching off needs no program path, and doing it again with no entry left still succeeds.
    ASSERT_TRUE(Autostart::setEnabled(false, {}));
    EXPECT_FALSE(Autostart::isEnabled());
    EXPECT_TRUE(Autostart::setEnabled(false, {})) << "already off";
    ::unsetenv("XDG_CONFIG_HOME");
}

// Inside the quotes a double quote or dollar sign needs a backslash, and the desktop file format
// doubles that backslash, so $c is written \\$c. A percent sign would start a field code, so 100%
// becomes 100%%. With false as the second argument the line has no --at-login.
TEST(AutostartTest, ExecOfAnOddPathStaysOneProgram) {
    const QString entry = Autostart::desktopEntry("/tmp/a \"b\" $c 100%/Corvane", false);
    EXPECT_TRUE(entry.contains("Exec=\"/tmp/a \\\\\"b\\\\\" \\\\$c 100%%/Corvane\"\n"))
        << entry.toStdString();
}

TEST(InstallTest, InstalledApplicationFindsItsDaemonAndDesktopEntryIsValid) {
    corvtest::TempDir dir;
    const std::string prefix = dir / "prefix";
    corvtest::ChildProcess install({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", prefix});
    // Everything below needs the installed files, so a failed install ends the test here.
    ASSERT_EQ(install.wait(std::chrono::seconds(60)), 0) << install.stderrText();
    for (const char* file : {"bin/Corvane", "libexec/corvane/corvd", "share/applications/Corvane.desktop",
                             "share/icons/hicolor/scalable/apps/corvane.svg"}) {
        EXPECT_TRUE(QFile::exists(QString::fromStdString(prefix + "/" + file))) << file;
    }
    EXPECT_TRUE(validates(prefix + "/share/applications/Corvane.desktop"));
    // Started from its installed place, the application starts the installed corvd.
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    corvtest::ChildProcess app({prefix + "/bin/Corvane"});
    EXPECT_TRUE(app.waitStderrContains("Starting corvd...", std::chrono::seconds(20))) << app.stderrText();
    // The application would go on running, so the test ends it.
    app.signal(SIGTERM);
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace corvane
