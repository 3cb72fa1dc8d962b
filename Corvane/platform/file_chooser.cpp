/*
 * Turns a request for a folder or a save location into one D-Bus call to the desktop portal and
 * its later answer into one signal. Both public requests build an option map and pass it to `ask`,
 * which subscribes to the answer, sends the call and returns at once. Two replies then arrive
 * separately: the call's own, which confirms the request's path or reports an error, and the
 * `Response` signal, which carries the user's choice. `requestPath_` holds the path being listened
 * to, and `done_` makes whichever outcome comes first the last one reported.
 */
#include "platform/file_chooser.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QWidget>

namespace corvane {

namespace {

const QString kPortalService = "org.freedesktop.portal.Desktop";
const QString kPortalPath = "/org/freedesktop/portal/desktop";
const QString kRequestInterface = "org.freedesktop.portal.Request";
// Only asking: the dialog itself may stay open as long as the user likes.
constexpr int kCallTimeoutMs = 5000;

// The portal's name for the window the chooser belongs to ("" when it has none).
QString parentWindowHandle(QWidget* parent) {
    // Only under X11 is there a window number to pass on, so other platforms give the empty
    // handle.
    if (!parent || QGuiApplication::platformName() != QLatin1String("xcb")) return {};
    // The top-level window is what counts, not the widget inside it. Its number goes out in
    // hexadecimal without a prefix: 0x3a00007 becomes "x11:3a00007".
    return QStringLiteral("x11:%1").arg(parent->window()->winId(), 0, 16);
}

PortalFilter portalFilter(const PortalFileChooser::Filter& filter) {
    PortalFilter out{filter.name, {}};
    for (const QString& glob : filter.globs) out.patterns.append({0, glob});
    return out;
}

}  // namespace

// The begin and end calls make the two fields one D-Bus structure, `(us)`. The reading operator
// must take them in the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalPattern& pattern) {
    argument.beginStructure();
    argument << pattern.kind << pattern.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalPattern& pattern) {
    argument.beginStructure();
    argument >> pattern.kind >> pattern.text;
    argument.endStructure();
    return argument;
}

// Streaming `patterns` uses the operator for `PortalPattern` on each element, which gives the
// nested `a(us)`.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalFilter& filter) {
    argument.beginStructure();
    argument << filter.name << filter.patterns;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalFilter& filter) {
    argument.beginStructure();
    argument >> filter.name >> filter.patterns;
    argument.endStructure();
    return argument;
}

void registerPortalTypes() {
    // The initialiser of a function-local static runs once, even when several threads get here
    // together.
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalPattern>();
        qDBusRegisterMetaType<QList<PortalPattern>>();
        qDBusRegisterMetaType<PortalFilter>();
        qDBusRegisterMetaType<QList<PortalFilter>>();
        return true;
    }();
    (void)registered;
}

PortalFileChooser::PortalFileChooser(QObject* parent) : QObject(parent) {}

void PortalFileChooser::chooseFolder(QWidget* parent, const QString& title) {
    ask(parent, "OpenFile", title, {{"directory", true}, {"multiple", false}});
}

void PortalFileChooser::saveFile(QWidget* parent, const QString& title, const QString& name,
                                 const QString& folder, const QList<Filter>& filters) {
    // Must come before `ask` sends the options: Qt D-Bus cannot marshal a list of `PortalFilter`
    // inside a variant until the type is registered.
    registerPortalTypes();
    QList<PortalFilter> offered;
    for (const Filter& filter : filters) offered.append(portalFilter(filter));
    QVariantMap options{{"current_name", name}};
    // A path as the portal takes it: its bytes, ending in a NUL.
    if (!folder.isEmpty()) options.insert("current_folder", QFile::encodeName(folder) + '\0');
    if (!offered.isEmpty()) {
        options.insert("filters", QVariant::fromValue(offered));
        // The preselected filter is a copy of the first one offered, so the two entries agree.
        options.insert("current_filter", QVariant::fromValue(offered.front()));
    }
    ask(parent, "SaveFile", title, options);
}

void PortalFileChooser::ask(QWidget* parent, const QString& method, const QString& title,
                            QVariantMap options) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Queued, so the signal comes from the event loop after this call has returned, as it does
        // when the bus is there.
        QMetaObject::invokeMethod(this, &PortalFileChooser::unavailable, Qt::QueuedConnection);
        return;
    }
    // The request's object path follows from our name and the token: listening on it
    // before asking means no answer can come before we hear it.
    const QString token = QStringLiteral("corvane%1").arg(QRandomGenerator::global()->generate());
    // The unique name without its colon and with dots replaced: ":1.42" becomes "1_42", so the
    // path ends in "request/1_42/" and the token.
    QString sender = bus.baseService().mid(1);
    sender.replace('.', '_');
    requestPath_ = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    // Only the portal's own answer counts: a signal names the service it must come from.
    bus.connect(kPortalService, requestPath_, kRequestInterface, "Response", this,
                SLOT(onResponse(uint, QVariantMap)));

    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                       "org.freedesktop.portal.FileChooser", method);
    // Has to be the token used in `requestPath_`, or the answer would come on another path.
    options.insert("handle_token", token);
    options.insert("modal", false);
    call << parentWindowHandle(parent) << title << options;
    // Owned by this object: if the chooser is destroyed first, the watcher goes with it and the
    // lambda does not run.
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        w->deleteLater();
        // The answer can be handled before this reply is; subscribing again would then undo what
        // `finish` did.
        if (done_) return;
        if (reply.isError()) {
            // No portal, no chooser in it, or a portal too old for what was asked.
            finish();
            emit unavailable();
            return;
        }
        // An older portal names its request differently: follow the one it gives.
        const QString given = reply.value().path();
        if (given != requestPath_) {
            // The old path is needed to disconnect, so this comes before `requestPath_` is
            // overwritten. `finish` later disconnects whatever path is stored there.
            QDBusConnection::sessionBus().disconnect(kPortalService, requestPath_, kRequestInterface,
                                                     "Response", this, SLOT(onResponse(uint, QVariantMap)));
            requestPath_ = given;
            QDBusConnection::sessionBus().connect(kPortalService, requestPath_, kRequestInterface, "Response",
                                                  this, SLOT(onResponse(uint, QVariantMap)));
        }
    });
}

void PortalFileChooser::onResponse(uint response, const QVariantMap& results) {
    if (done_) return;
    // Done before any signal is emitted, so a repeated answer or a late call reply finds `done_`
    // set.
    finish();
    // A structure inside a variant arrives still marshalled, as a `QDBusArgument`, and is unpacked
    // by hand. When the entry is absent the test fails and `chosenFilter_` stays empty. It is set
    // before `chosen` is emitted, so a slot can already read it.
    if (const QVariant filter = results.value("current_filter"); filter.canConvert<QDBusArgument>()) {
        registerPortalTypes();
        PortalFilter chosen;
        filter.value<QDBusArgument>() >> chosen;
        chosenFilter_ = chosen.name;
    }
    const QStringList uris = results.value("uris").toStringList();
    // An empty list gives an empty URL, which is not a local file, so `chosen` is not emitted for
    // it.
    const QUrl url = uris.isEmpty() ? QUrl() : QUrl(uris.front());
    if (response == 0 && url.isLocalFile()) {
        emit chosen(url);
    } else if (response == 0 || response == 1) {
        emit cancelled();
    } else {
        emit unavailable();  // the portal failed: the user still needs a chooser
    }
}

void PortalFileChooser::finish() {
    // The flag is needed beside the disconnect because the pending call's watcher is not cancelled
    // here and may still finish.
    done_ = true;
    QDBusConnection::sessionBus().disconnect(kPortalService, requestPath_, kRequestInterface, "Response",
                                             this, SLOT(onResponse(uint, QVariantMap)));
}

}  // namespace corvane
