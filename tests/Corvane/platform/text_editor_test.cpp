// Opening a file as text in the user's editor: the Exec line read as the desktop does, and a
// real launch through a desktop entry in temp XDG folders.

#include "platform/text_editor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTest>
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
