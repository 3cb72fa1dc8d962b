// Opening a file as text in the user's editor: the Exec line read as the desktop does, and a
// real launch through a desktop entry in temp XDG folders.

#include "platform/text_editor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <filesystem>

#include "temp_dir.h"

namespace corvane {
namespace {

TEST(TextEditorTest, ExecLinesBecomeAProgramAndArgumentsWithThePathAlone) {
    const QString path = "/tmp/a b;rm -rf ~/$(x)`y`/evil.desktop";
    const QString url = "file:///tmp/a%20b;rm%20-rf%20~/$(x)%60y%60/evil.desktop";
    struct Case {
        const char* exec;
        std::optional<QStringList> expected;
    };
    const Case cases[] = {
        {"gedit %U", QStringList{"gedit", url}},
        {"\"/opt/My Editor/bin/ed\" --new-window %f",
         QStringList{"/opt/My Editor/bin/ed", "--new-window", path}},
        {"kate -b %U %i %c %k", QStringList{"kate", "-b", url}},
        {"mousepad", QStringList{"mousepad", path}},
        {"editor --title=100%% %F", QStringList{"editor", "--title=100%", path}},
        // A code inside a longer argument never carries the path into it (a shell would run it).
        {"sh -c \"vi %f\"", QStringList{"sh", "-c", "vi ", path}},
        {"ed \"say \\\"hi\\\" \\$HOME\" %f", QStringList{"ed", "say \"hi\" $HOME", path}},
        {"\"unterminated %f", std::nullopt},
        {"", std::nullopt},
        {"%f", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(desktopEntryCommand(c.exec, path), c.expected) << c.exec;
}

// The Exec values of Debian's editors as their files have them: the string escapes of the
// file are undone before the quoting of arguments is read, so `\\"` in emacsclient's line is
// a quote inside its shell script, and the file goes to the script as "$@".
const char kEmacsclientExec[] =
    R"(sh -c "if [ -n \\"\\$*\\" ]; then exec emacsclient --alternate-editor= --display=\\"\\$DISPLAY\\" )"
    R"(\\"\\$@\\"; else exec emacsclient --alternate-editor= --create-frame; fi" sh %F)";

TEST(TextEditorTest, DebianEntriesGiveTheirExactArguments) {
    const QString path = "/home/u/src/it's a \"file\" $(x).md";
    const QString url = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    struct Case {
        QString exec;
        QStringList expected;
    };
    const Case cases[] = {
        {kEmacsclientExec,
         {"sh", "-c",
          R"(if [ -n "$*" ]; then exec emacsclient --alternate-editor= --display="$DISPLAY" "$@"; )"
          R"(else exec emacsclient --alternate-editor= --create-frame; fi)",
          "sh", path}},
        {"vim %F", {"vim", path}},
        {"gedit %U", {"gedit", url}},
        {"kate -b %U", {"kate", "-b", url}},
        {"/usr/share/code/code --unity-launch %F", {"/usr/share/code/code", "--unity-launch", path}},
        // The string escapes: \s is a space (it separates), \\ one backslash, kept as such
        // outside quotes; \t inside quotes is a tab of the argument.
        {R"(ed\s--x "a\\\\b\tc" %f)", {"ed", "--x", "a\\b\tc", path}},
        {R"(ed \\\\srv\\share %f)", {"ed", "\\\\srv\\share", path}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(desktopEntryCommand(c.exec, path), c.expected) << c.exec.toStdString();
}

// emacsclient's entry run for real, through sh as its line says, with a recording
// emacsclient first on PATH: the display and the file arrive as arguments of their own.
TEST(TextEditorTest, EmacsclientsEntryHandsTheFileOver) {
    corvtest::TempDir dir;
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_directories(dir / "data/applications");
    std::filesystem::create_directories(dir / "config");
    const std::string record = dir / "args";
    // Written whole, then moved in place: the test never reads half of it.
    corvtest::writeFile(dir / "bin/emacsclient",
                        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record +
                            ".part' && mv '" + record + ".part' '" + record + "'\n");
    ::chmod((dir / "bin/emacsclient").c_str(), 0755);
    std::string exec = kEmacsclientExec;
    // Where Debian's emacs is installed, its own line is the one run (the first Exec, the
    // main entry's; its actions come after it).
    QFile installed("/usr/share/applications/emacsclient.desktop");
    if (installed.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = installed.readAll().split('\n');
        const auto first = std::find_if(lines.begin(), lines.end(),
                                        [](const QByteArray& line) { return line.startsWith("Exec="); });
        if (first != lines.end()) exec = first->mid(5).toStdString();
    }
    corvtest::writeFile(
        dir / "data/applications/emacsclient.desktop",
        "[Desktop Entry]\nName=Emacs (Client)\nExec=" + exec + "\nTerminal=false\nType=Application\n");
    corvtest::writeFile(dir / "config/mimeapps.list",
                        "[Default Applications]\ntext/plain=emacsclient.desktop\n");
    const QByteArray saved[] = {qgetenv("XDG_CONFIG_HOME"), qgetenv("XDG_DATA_HOME"), qgetenv("PATH"),
                                qgetenv("DISPLAY")};
    const char* names[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "PATH", "DISPLAY"};
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir / "config"));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir / "data"));
    qputenv("PATH", QByteArray::fromStdString(dir / "bin") + ":/usr/bin:/bin");
    qputenv("DISPLAY", ":7 $(touch x)");
    const std::string target = dir / "a \"note\" $HOME.txt";
    corvtest::writeFile(target, "text\n");
    QString error;
    const bool opened = openInTextEditor(QString::fromStdString(target), &error);
    for (std::size_t i = 0; i < std::size(names); ++i)
        saved[i].isNull() ? qunsetenv(names[i]) : qputenv(names[i], saved[i]);
    ASSERT_TRUE(opened) << error.toStdString();
    QFile args(QString::fromStdString(record));
    ASSERT_TRUE(QTest::qWaitFor([&] { return args.exists() && args.size() > 0; }, 5000));
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    EXPECT_EQ(args.readAll(),
              QByteArray::fromStdString("--alternate-editor=\n--display=:7 $(touch x)\n" + target + "\n"));
}

// The default for text/plain in the user's mimeapps.list is started with the file as one
// argument; an entry that needs a terminal, and one that does not exist, are passed over.
TEST(TextEditorTest, TheDefaultTextEditorIsStartedWithTheFile) {
    corvtest::TempDir dir;
    const QByteArray config = qgetenv("XDG_CONFIG_HOME"), data = qgetenv("XDG_DATA_HOME"),
                     desktop = qgetenv("XDG_CURRENT_DESKTOP");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir / "config"));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir / "data"));
    qputenv("XDG_CURRENT_DESKTOP", "Corvtest");
    std::filesystem::create_directories(dir / "config");
    std::filesystem::create_directories(dir / "data/applications");
    const std::string record = dir / "args";
    corvtest::writeFile(dir / "editor.sh",
                        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record + "'\n");
    ::chmod((dir / "editor.sh").c_str(), 0755);
    corvtest::writeFile(
        dir / "config/corvtest-mimeapps.list",
        "[Default Applications]\ntext/plain=missing.desktop;term.desktop;corvtest-editor.desktop;\n");
    corvtest::writeFile(dir / "data/applications/term.desktop",
                        "[Desktop Entry]\nType=Application\nName=Vim\nExec=" + (dir / "editor.sh") +
                            " term %f\nTerminal=true\n");
    corvtest::writeFile(
        dir / "data/applications/corvtest-editor.desktop",
        "[Desktop Entry]\nType=Application\nName=Editor\nExec=" + (dir / "editor.sh") + " --wait %F\n");
    EXPECT_EQ(textEditorEntries().mid(0, 3),
              (QStringList{"missing.desktop", "term.desktop", "corvtest-editor.desktop"}));

    const std::string target = dir / "run me.desktop";
    corvtest::writeFile(target, "[Desktop Entry]\nExec=touch " + (dir / "ran") + "\n");
    QString error;
    ASSERT_TRUE(openInTextEditor(QString::fromStdString(target), &error)) << error.toStdString();
    QFile args(QString::fromStdString(record));
    ASSERT_TRUE(QTest::qWaitFor([&] { return args.exists() && args.size() > 0; }, 5000));
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    EXPECT_EQ(args.readAll(), QByteArray::fromStdString("--wait\n" + target + "\n"));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir / "ran"))) << "the file itself never runs";

    // Nothing set: it says so and starts nothing.
    QFile::remove(QString::fromStdString(dir / "config/corvtest-mimeapps.list"));
    qputenv("XDG_DATA_DIRS", QByteArray::fromStdString(dir / "nowhere"));
    qputenv("XDG_CONFIG_DIRS", QByteArray::fromStdString(dir / "nowhere"));
    QFile::remove(QString::fromStdString(dir / "data/applications/corvtest-editor.desktop"));
    EXPECT_FALSE(openInTextEditor(QString::fromStdString(target), &error));
    EXPECT_FALSE(error.isEmpty());

    qunsetenv("XDG_DATA_DIRS");
    qunsetenv("XDG_CONFIG_DIRS");
    config.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", config);
    data.isNull() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", data);
    desktop.isNull() ? qunsetenv("XDG_CURRENT_DESKTOP") : qputenv("XDG_CURRENT_DESKTOP", desktop);
}

}  // namespace
}  // namespace corvane
