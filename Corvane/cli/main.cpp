// corvane: Corvane's command line. Manages the watched folders, prints the stored
// findings, and runs the watch without any window for machines without a desktop.

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <QSysInfo>
#include <QUrl>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <variant>

#include "app/command_line.h"
#include "app/corvane_app.h"
#include "app/daemon_runner.h"
#include "app/findings_logger.h"
#include "app/headless_core.h"
#include "app/instance_lock.h"
#include "app/watcher_status.h"
#include "models/watch_event.h"
#include "platform/aux_executable.h"
#include "platform/termination_signals.h"
#include "store/directory_store.h"
#include "store/finding_store.h"
#include "store/folder_list.h"
#include "store/model_container.h"

namespace {

using corvane::ModelContainer;

// Exit statuses: what went wrong, for scripts and for the service manager.
constexpr int kFailed = 1;
constexpr int kUsage = 2;
// Another instance holds the watch; the user unit does not restart on it.
constexpr int kAnotherInstance = 3;

constexpr const char* kUsageText =
    "Usage: corvane COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  watch add DIR...      watch these folders\n"
    "  watch remove DIR...   stop watching these folders\n"
    "  watch list            the watched folders, one per line\n"
    "  findings [--since DURATION] [--severity SEVERITY] [--json]\n"
    "                        the stored findings, newest first\n"
    "  run                   watch without any window, tray or notification\n"
    "  help                  this text\n"
    "  --version             the version of Corvane\n"
    "\n"
    "DURATION is a number and a unit (s, m, h, d, w): 30m, 2h, 7d, 1h30m.\n"
    "SEVERITY is critical, high or warning: findings of it and worse.\n"
    "STATE is \"new\" for an alert (critical or high) not yet acknowledged, else empty.\n"
    "--json prints one JSON object per line, as in the findings log, with\n"
    "\"acknowledged\" (true or false) added.\n"
    "\n"
    "The tray application (Corvane) and `corvane run` share the store; a change made\n"
    "here reaches whichever of them runs at once.\n";

void print(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
}

void say(const QString& line) {
    print(stdout, line + '\n');
}

void complain(const QString& line) {
    print(stderr, "corvane: " + line + '\n');
}

int usageError(const QString& what) {
    complain(what);
    print(stderr, "Try 'corvane help'.\n");
    return kUsage;
}

// Opens the store as it is: a damaged store is left alone for the application to set aside.
// A store deleted while its folder list is left gets the list's folders back first, or the
// next save would write the list anew without them.
std::unique_ptr<ModelContainer> openStore() {
    if (!QFileInfo::exists(ModelContainer::defaultStorePath()) &&
        !corvane::readFolderList(ModelContainer::defaultStorePath()).empty())
        return corvane::makeModelContainerOrExit();
    auto created = ModelContainer::create(ModelContainer::defaultStorePath());
    if (auto* error = std::get_if<QString>(&created)) {
        complain("cannot open the store: " + *error);
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<ModelContainer>>(created));
}

// The folder `argument` names, absolute and without "." or ".." or a trailing slash.
QString folderPath(const QString& argument) {
    return QDir::cleanPath(QFileInfo(argument).absoluteFilePath());
}

corvane::DirectoryRef watchedAt(ModelContainer& store, const QString& path) {
    for (const corvane::DirectoryRef& directory : store.directories().records()) {
        if (QDir::cleanPath(directory->path()) == path) return directory;
    }
    return nullptr;
}

// The folders named after `watch add` or `watch remove`: `--` ends the options, so a
// folder whose name starts with "-" can be named. Sets `status` to a usage error (or to
// show the help) when an argument is an option.
std::optional<QStringList> folderArguments(const QString& action, const QStringList& arguments, int& status) {
    QStringList folders;
    bool options = true;
    for (const QString& argument : arguments) {
        if (options && argument == "--") {
            options = false;
        } else if (options && (argument == "-h" || argument == "--help")) {
            print(stdout, kUsageText);
            status = 0;
            return std::nullopt;
        } else if (options && argument.startsWith('-') && argument != "-") {
            status = usageError("watch " + action + ": unknown option " + argument);
            return std::nullopt;
        } else if (argument.isEmpty()) {
            status = usageError("watch " + action + ": an empty folder name");
            return std::nullopt;
        } else {
            folders << argument;
        }
    }
    if (folders.isEmpty()) {
        status = usageError("watch " + action + ": which folders?");
        return std::nullopt;
    }
    return folders;
}

bool saveFolders(ModelContainer& store) {
    QString error;
    if (store.save(&error)) return true;
    complain("cannot save the watched folders: " + error);
    return false;
}

int watchAdd(const QStringList& arguments) {
    int status = 0;
    const auto folders = folderArguments("add", arguments, status);
    if (!folders) return status;
    auto store = openStore();
    if (!store) return kFailed;
    QStringList added;
    QStringList said;  // in the order named, once saved
    for (const QString& argument : *folders) {
        const QString named = folderPath(argument);
        const QFileInfo info(named);
        if (!info.exists()) {
            complain("no such folder: " + corvane::visibleText(named));
            status = kFailed;
            continue;
        }
        if (!info.isDir()) {
            complain("not a folder: " + corvane::visibleText(named));
            status = kFailed;
            continue;
        }
        // A folder reached through a symbolic link is watched where it is: the link could
        // later be pointed elsewhere.
        const QString path = info.canonicalFilePath();
        const QString shown =
            corvane::visibleText(path) +
            (path == named ? QString() : " (where " + corvane::visibleText(named) + " leads)");
        if (path.contains('\n') || path.endsWith('\r')) {
            // corvd takes a line feed as the end of a path: such a folder would be another.
            complain("cannot watch " + corvane::visibleText(path) + ": its name holds a line break");
            status = kFailed;
        } else if (watchedAt(*store, path) || added.contains(path)) {
            said << "Already watching " + shown;
        } else {
            store->directories().add(std::make_shared<corvane::Directory>(QUrl::fromLocalFile(path)));
            added << path;
            said << "Watching " + shown;
        }
    }
    if (!added.isEmpty() && !saveFolders(*store)) return kFailed;
    for (const QString& line : said) say(line);
    return status;
}

int watchRemove(const QStringList& arguments) {
    int status = 0;
    const auto folders = folderArguments("remove", arguments, status);
    if (!folders) return status;
    // Without a store nothing is watched; none is made to say so.
    std::unique_ptr<ModelContainer> store;
    if (QFileInfo::exists(ModelContainer::defaultStorePath()) && !(store = openStore())) return kFailed;
    QStringList removed;
    for (const QString& argument : *folders) {
        // A folder that is gone from the disk can still be named as it was watched.
        QString path = folderPath(argument);
        corvane::DirectoryRef directory = store ? watchedAt(*store, path) : nullptr;
        // Named through a symbolic link: watched where the link leads.
        if (const QString real = QFileInfo(path).canonicalFilePath();
            store && !directory && !real.isEmpty()) {
            if ((directory = watchedAt(*store, real))) path = real;
        }
        if (removed.contains(path)) continue;  // named twice
        if (!directory) {
            complain("not watched: " + corvane::visibleText(path));
            status = kFailed;
            continue;
        }
        store->directories().remove(directory->persistentModelID());
        removed << path;
    }
    if (!removed.isEmpty()) {
        if (!saveFolders(*store)) return kFailed;
        for (const QString& path : removed) say("No longer watching " + corvane::visibleText(path));
    }
    return status;
}

int watchList(const QStringList& arguments) {
    if (!arguments.isEmpty()) return usageError("watch list takes no arguments");
    if (!QFileInfo::exists(ModelContainer::defaultStorePath())) return 0;
    auto store = openStore();
    if (!store) return kFailed;
    // A name's hidden characters are shown as codes: one folder per line, whatever its name.
    for (const QString& path : corvane::watchedPaths(store->directories().records()))
        say(corvane::visibleText(path));
    return 0;
}

int watch(const QStringList& arguments) {
    const QString action = arguments.value(0);
    const QStringList rest = arguments.mid(1);
    if (action == "add") return watchAdd(rest);
    if (action == "remove") return watchRemove(rest);
    if (action == "list") return watchList(rest);
    return usageError(action.isEmpty() ? "watch: add, remove or list?" : "watch: unknown action " + action);
}

// `text` and spaces up to `width`, and always two at least: a long rule name does not run
// into the path.
QString padded(const QString& text, qsizetype width) {
    return text + QString(std::max<qsizetype>(2, width - text.size()), ' ');
}

// The table's columns: each as wide as its longest usual value and two spaces, so that a
// heading stands over its values.
constexpr qsizetype kTimeWidth = 21;  // "yyyy-MM-dd HH:mm:ss"
constexpr qsizetype kSeverityWidth = 10;
constexpr qsizetype kStateWidth = 7;  // "STATE"
constexpr qsizetype kRuleWidth = 36;

// A JSON line whose strings hold no character that hides or rearranges what a terminal
// shows: those are written as JSON escapes, which every JSON reader turns back into the
// same characters.
QByteArray terminalSafe(const QByteArray& line) {
    QByteArray safe;
    safe.reserve(line.size());
    for (const char32_t c : QString::fromUtf8(line).toUcs4()) {
        if (c >= 0x20 && corvane::hidesOrReorders(c)) {
            const auto escape = [&](char32_t unit) {
                safe += QString::asprintf("\\u%04x", unsigned(unit)).toLatin1();
            };
            if (c > 0xFFFF) {
                escape(0xD800 + ((c - 0x10000) >> 10));
                escape(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                escape(c);
            }
        } else {
            safe += QString::fromUcs4(&c, 1).toUtf8();
        }
    }
    return safe;
}

int findings(const QStringList& arguments) {
    corvane::FindingFilter filter;
    bool json = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString option = arguments[i];
        QString value;
        if (option == "-h" || option == "--help") {
            print(stdout, kUsageText);
            return 0;
        }
        const bool takesValue = option == "--since" || option == "--severity" ||
                                option.startsWith("--since=") || option.startsWith("--severity=");
        if (takesValue) {
            if (const qsizetype equals = option.indexOf('='); equals >= 0) {
                value = option.mid(equals + 1);
                option = option.left(equals);
            } else if (i + 1 < arguments.size()) {
                value = arguments[++i];
            } else {
                return usageError(option + " needs a value");
            }
        }
        if (option == "--json") {
            json = true;
        } else if (option == "--since") {
            const auto duration = corvane::parseDuration(value);
            if (!duration) return usageError("--since: not a duration: " + value + " (try 30m, 2h or 7d)");
            filter.from = QDateTime::currentDateTimeUtc().addSecs(-duration->count());
        } else if (option == "--severity") {
            filter.severities = corvane::severitiesFrom(value);
            if (filter.severities.isEmpty())
                return usageError("--severity: " + value + " is not critical, high or warning");
        } else {
            return usageError("findings: unknown option " + option);
        }
    }
    if (!QFileInfo::exists(ModelContainer::defaultStorePath())) {
        if (!json) say("No findings.");
        return 0;
    }
    auto store = openStore();
    if (!store) return kFailed;
    const std::vector<corvane::DirectoryRef> directories = store->directories().records();
    const QString host = QSysInfo::machineHostName();
    const QString user = corvane::currentUserName();
    std::optional<corvane::FindingCursor> after;
    bool any = false;
    // A page at a time, so that a store of a million findings is printed in little memory.
    for (;;) {
        const auto page = store->findings().search(filter, 1000, after);
        if (!page) {
            complain("cannot read the findings from the store");
            return kFailed;
        }
        if (page->empty()) break;
        if (!json && !any)
            say(padded("TIME", kTimeWidth) + padded("SEVERITY", kSeverityWidth) +
                padded("STATE", kStateWidth) + padded("RULE", kRuleWidth) + "PATH");
        any = true;
        for (const corvane::FindingRef& finding : *page) {
            if (json) {
                const QByteArray line = terminalSafe(corvane::withAcknowledged(
                    corvane::findingLogLine(corvane::loggedFinding(*finding, directories), host, user),
                    finding->isAcknowledged()));
                std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
            } else {
                // What the disk named is shown with its hidden characters as codes: a file
                // name cannot move the cursor or rewrite the lines above it.
                say(padded(finding->timestamp().toLocalTime().toString("yyyy-MM-dd HH:mm:ss"), kTimeWidth) +
                    padded(finding->severity(), kSeverityWidth) +
                    padded(finding->isNewAlert() ? "new" : "", kStateWidth) +
                    padded(corvane::visibleText(finding->ruleName()), kRuleWidth) +
                    corvane::visibleText(finding->path()));
            }
        }
        const corvane::FindingRef& last = page->back();
        after =
            corvane::FindingCursor{last->timestamp().toMSecsSinceEpoch(), last->persistentModelID().rowId};
    }
    if (!any && !json) say("No findings.");
    return 0;
}

int run(const QStringList& arguments) {
    if (!arguments.isEmpty()) return usageError("run takes no arguments");
    const corvane::InstanceLock instance = corvane::takeInstanceLock();
    if (!instance.lock && instance.error.isEmpty()) {
        complain(instance.holderKind == corvane::InstanceKind::Headless
                     ? QString("already running (process %1)").arg(instance.holderPid)
                     : QString("the Corvane tray application is running (process %1) and keeps the watch; "
                               "quit it to run without a window")
                           .arg(instance.holderPid));
        return kAnotherInstance;
    }
    if (!instance.error.isEmpty()) complain(instance.error + "; going on without it");
    corvane::quitOnTerminationSignals(QCoreApplication::instance());
    corvane::HeadlessCore core;
    corvane::ModelContainer* container = &core.container();

    const QString daemon = corvane::auxiliaryExecutablePath("corvd");
    if (daemon.isEmpty()) {
        complain("corvd is not installed beside corvane");
        return kFailed;
    }
    corvane::DaemonRunner runner(daemon);
    QObject::connect(&runner, &corvane::DaemonRunner::protectionLost, &runner,
                     [](const QString& reason) { complain("protection stopped: " + reason); });
    QObject::connect(&runner, &corvane::DaemonRunner::protectionRestored, &runner,
                     [] { complain("protection is back; corvd is watching again"); });
    const qsizetype folders = corvane::watchedPaths(container->directories().records()).size();
    complain(folders == 0 ? QString("no folder is watched yet; add one with: corvane watch add DIR")
                          : QString("watching %1 folder%2; findings go to %3")
                                .arg(folders)
                                .arg(folders == 1 ? "" : "s")
                                .arg(corvane::defaultFindingsLogPath()));
    runner.start();
    const int status = QCoreApplication::exec();
    // corvd ends when its input closes with us.
    return status;
}

// `bytes` with every byte outside printable ASCII as "\xNN", for a message about a name
// that is not text.
QString escapedBytes(const QByteArray& bytes) {
    QString shown;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        shown += byte >= 0x20 && byte < 0x7f ? QString(QChar(byte)) : QString::asprintf("\\x%02x", byte);
    }
    return shown;
}

// A folder name that is not UTF-8 reaches us as text with its bad bytes replaced: it
// would name a look-alike folder, not the one meant. Such a name is refused whole.
int refuseNamesNotUtf8(const QList<QByteArray>& rawArguments) {
    int status = 0;
    for (const QByteArray& argument : rawArguments) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        [[maybe_unused]] const QString decoded = utf8.decode(argument);
        if (!utf8.hasError()) continue;
        complain("cannot use the folder name " + escapedBytes(argument) +
                 ": it is not valid UTF-8, and Corvane keeps folder names as text; rename the folder");
        status = kFailed;
    }
    return status;
}

int dispatch(const QString& command, const QStringList& rest) {
    if (command == "watch") return watch(rest);
    if (command == "findings") return findings(rest);
    if (command == "run") return run(rest);
    if (command == "help" || command == "--help" || command == "-h") {
        print(stdout, kUsageText);
        return 0;
    }
    if (command == "--version") {
        say("corvane " CORVANE_VERSION);
        return 0;
    }
    if (command.isEmpty()) {
        print(stderr, kUsageText);
        return kUsage;
    }
    return usageError("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The same name as the tray application: the same store, lock and settings.
    QCoreApplication::setApplicationName("Corvane");
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    QList<QByteArray> raw;
    for (int i = 1; i < argc; ++i) raw << QByteArray(argv[i]);
    int status = arguments.value(0) == "watch" ? refuseNamesNotUtf8(raw.mid(1)) : 0;
    if (status == 0) status = dispatch(arguments.value(0), arguments.mid(1));
    // Output that did not arrive (a full disk, a closed pipe) is a failure, not a success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        complain(QString("cannot write the output: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return status == 0 ? kFailed : status;
    }
    return status;
}
