/*
 * Shows an icon and its menu in the desktop's tray over D-Bus. The item holds icon, tooltip and
 * status; its setters emit local signals that one adaptor turns into bus signals, and the host
 * then reads the values back as properties. A second adaptor serves the QMenu as numbered entries
 * and triggers the matching QAction on a click. The structs and their stream operators shape the
 * messages and must be registered before the objects are exported. The constructor exports both
 * objects, claims a bus name and announces it to the tray's watcher, again whenever that watcher
 * reappears.
 */
#include "platform/status_notifier_item.h"

#include <unistd.h>

#include <QAction>
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QTimer>
#include <QtEndian>

#include "platform/tray_host.h"

namespace corvane {

namespace {

// The watcher is given only a service name, so hosts look for the item at this conventional path;
// another path would not be found.
const QString kItemPath = "/StatusNotifierItem";
// The Menu property hands this path to the host, so it must be the one the menu object is
// registered at.
const QString kMenuPath = "/MenuBar";

}  // namespace

// The wire forms: an icon as `(iiay)` (width, height, ARGB32 in network byte order), the
// tooltip as `(sa(iiay)ss)`, a menu item as `(ia{sv}av)` with its children as variants.
struct SniPixmap {
    int width = 0;
    int height = 0;
    // Exactly width * height * 4 bytes, row after row without padding.
    QByteArray bytes;
};
using SniPixmaps = QList<SniPixmap>;
struct SniToolTip {
    QString iconName;
    SniPixmaps pixmaps;
    QString title;
    QString body;
};
// One entry with its subtree. The menu served here is flat, so only the root ever gets children.
struct MenuLayout {
    int id = 0;
    QVariantMap properties;
    QList<MenuLayout> children;
};
struct MenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using MenuItemPropertiesList = QList<MenuItemProperties>;
struct MenuItemKeys {
    int id = 0;
    QStringList keys;
};
using MenuItemKeysList = QList<MenuItemKeys>;
// One element of an EventGroup call; its fields are those of a single Event call.
struct MenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using MenuEventList = QList<MenuEvent>;

}  // namespace corvane

// The macro specialises a Qt template, so it stands outside the namespace, after the complete
// types and before their first use in a QVariant.
Q_DECLARE_METATYPE(corvane::SniPixmap)
Q_DECLARE_METATYPE(corvane::SniToolTip)
Q_DECLARE_METATYPE(corvane::MenuLayout)
Q_DECLARE_METATYPE(corvane::MenuItemProperties)
Q_DECLARE_METATYPE(corvane::MenuItemKeys)
Q_DECLARE_METATYPE(corvane::MenuEvent)

namespace corvane {

// The order of the fields is the wire format: Qt derives the D-Bus signature from what is streamed
// here, and the reading operator must take them in the same order. This holds for each pair below.
QDBusArgument& operator<<(QDBusArgument& a, const SniPixmap& p) {
    a.beginStructure();
    a << p.width << p.height << p.bytes;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, SniPixmap& p) {
    a.beginStructure();
    a >> p.width >> p.height >> p.bytes;
    a.endStructure();
    return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const SniToolTip& t) {
    a.beginStructure();
    a << t.iconName << t.pixmaps << t.title << t.body;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, SniToolTip& t) {
    a.beginStructure();
    a >> t.iconName >> t.pixmaps >> t.title >> t.body;
    a.endStructure();
    return a;
}
// A D-Bus signature cannot refer to itself, so each child travels inside a variant, which carries
// its own signature.
QDBusArgument& operator<<(QDBusArgument& a, const MenuLayout& item) {
    a.beginStructure();
    a << item.id << item.properties;
    // The element type is named so that an entry without children still writes a typed, empty
    // array of variants.
    a.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const MenuLayout& child : item.children) a << QDBusVariant(QVariant::fromValue(child));
    a.endArray();
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, MenuLayout& item) {
    a.beginStructure();
    a >> item.id >> item.properties;
    a.beginArray();
    // The target may already hold children from earlier use; without this the new ones would be
    // added to them.
    item.children.clear();
    while (!a.atEnd()) {
        QDBusVariant child;
        a >> child;
        // The cast runs this same operator on the child, so nested levels are read by recursion.
        item.children.append(qdbus_cast<MenuLayout>(child.variant()));
    }
    a.endArray();
    a.endStructure();
    return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const MenuItemProperties& item) {
    a.beginStructure();
    a << item.id << item.properties;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, MenuItemProperties& item) {
    a.beginStructure();
    a >> item.id >> item.properties;
    a.endStructure();
    return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const MenuItemKeys& item) {
    a.beginStructure();
    a << item.id << item.keys;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, MenuItemKeys& item) {
    a.beginStructure();
    a >> item.id >> item.keys;
    a.endStructure();
    return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const MenuEvent& event) {
    a.beginStructure();
    a << event.id << event.eventId << event.data << event.timestamp;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, MenuEvent& event) {
    a.beginStructure();
    a >> event.id >> event.eventId >> event.data >> event.timestamp;
    a.endStructure();
    return a;
}

namespace {

void registerTypes() {
    // A function-local static, so the registration runs once per process however many items are
    // created.
    static const bool registered = [] {
        qDBusRegisterMetaType<SniPixmap>();
        qDBusRegisterMetaType<SniPixmaps>();
        qDBusRegisterMetaType<SniToolTip>();
        qDBusRegisterMetaType<MenuLayout>();
        qDBusRegisterMetaType<MenuItemProperties>();
        qDBusRegisterMetaType<MenuItemPropertiesList>();
        qDBusRegisterMetaType<MenuItemKeys>();
        qDBusRegisterMetaType<MenuItemKeysList>();
        qDBusRegisterMetaType<MenuEvent>();
        qDBusRegisterMetaType<MenuEventList>();
        return true;
    }();
    (void)registered;
}

// Renders the icon at several sizes for the host to choose from. A null icon gives an empty list,
// and a size that yields no image is left out.
SniPixmaps pixmapsOf(const QIcon& icon) {
    SniPixmaps out;
    if (icon.isNull()) return out;
    for (const int size : {16, 22, 24, 32, 48}) {
        const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull()) continue;
        // The image's own size is used, not the requested one, because an icon may deliver a
        // different one. A 22 by 22 image takes 22 * 22 * 4 = 1936 bytes.
        SniPixmap pixmap{image.width(), image.height(), QByteArray(image.width() * image.height() * 4, '\0')};
        auto* out32 = reinterpret_cast<quint32*>(pixmap.bytes.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            // QImage keeps a pixel as a number in the machine's byte order. On a little-endian
            // machine 0xFF102030 lies in memory as 30 20 10 FF; the conversion makes it FF 10 20
            // 30, alpha first.
            for (int x = 0; x < image.width(); ++x) out32[y * image.width() + x] = qToBigEndian(line[x]);
        }
        out.append(pixmap);
    }
    return out;
}

// A label as dbusmenu writes mnemonics: "_" before the key, "__" for an underscore.
QString menuLabel(QString text) {
    // Doubled before the loop adds its own markers; afterwards those would be doubled too and no
    // longer mark a key. "&Open_log" becomes "&Open__log" here and "_Open__log" after the loop.
    text.replace('_', "__");
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // "&&" is Qt's literal ampersand and becomes a single "&"; a lone "&" at the very end has
        // no key to mark and is kept as text.
        if (text[i] == '&' && i + 1 < text.size()) {
            out += text[i + 1] == '&' ? QString('&') : QString('_') + text[i + 1];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

// org.kde.StatusNotifierItem, read from the item.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ empty)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QString IconName READ empty)
    Q_PROPERTY(QList<corvane::SniPixmap> IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(QList<corvane::SniPixmap> OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ empty)
    Q_PROPERTY(QList<corvane::SniPixmap> AttentionIconPixmap READ iconPixmap)
    Q_PROPERTY(QString AttentionMovieName READ empty)
    Q_PROPERTY(corvane::SniToolTip ToolTip READ toolTip)
  public:
    // The adaptor belongs to the holder that is exported, while its data comes from the item. The
    // item owns the holder, so the plain pointer stays valid as long as the adaptor is in use.
    StatusNotifierItemAdaptor(QObject* holder, StatusNotifierItem* item)
        : QDBusAbstractAdaptor(holder), item_(item) {
        // The holder is a plain QObject without these signals, so there is nothing to relay; the
        // connections below emit them instead.
        setAutoRelaySignals(false);
        // IconPixmap and AttentionIconPixmap are both drawn from the same icon, so a change makes
        // both out of date.
        connect(item, &StatusNotifierItem::iconChanged, this, [this] {
            emit NewIcon();
            emit NewAttentionIcon();
        });
        connect(item, &StatusNotifierItem::toolTipChanged, this, &StatusNotifierItemAdaptor::NewToolTip);
        connect(item, &StatusNotifierItem::statusChanged, this, &StatusNotifierItemAdaptor::NewStatus);
    }

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QCoreApplication::applicationName(); }
    QString title() const { return QCoreApplication::applicationName(); }
    QString status() const { return item_->statusName(); }
    int windowId() const { return 0; }
    // With no icon name to look up in a theme, the host is left with the pixmaps.
    QString empty() const { return {}; }
    QDBusObjectPath menu() const { return QDBusObjectPath(kMenuPath); }
    // False tells the host that a click is to be sent to Activate instead of just opening the
    // menu.
    bool itemIsMenu() const { return false; }
    SniPixmaps iconPixmap() const { return pixmapsOf(item_->icon()); }
    SniPixmaps noPixmaps() const { return {}; }
    SniToolTip toolTip() const { return {QString(), {}, item_->toolTipTitle(), item_->toolTipBody()}; }

  public slots:
    void Activate(int x, int y) { emit item_->activated(x == 0 && y == 0 ? QPoint() : QPoint(x, y)); }
    void SecondaryActivate(int x, int y) { Activate(x, y); }
    // popup returns at once, unlike exec, so the bus call is answered while the menu is still
    // open.
    void ContextMenu(int x, int y) {
        // Hosts that do not read the exported menu ask for it here.
        if (QMenu* menu = item_->menu()) menu->popup(QPoint(x, y));
    }
    void Scroll(int, const QString&) {}
    // The variable belongs to the whole process: each token replaces the one before, and programs
    // started afterwards inherit it.
    void ProvideXdgActivationToken(const QString& token) { qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8()); }

  signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

  private:
    StatusNotifierItem* item_;
};

// com.canonical.dbusmenu over one flat QMenu: the root is 0, its actions 1, 2, … in order.
class DBusMenuAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)
  public:
    DBusMenuAdaptor(QObject* holder, QMenu* menu)
        : QDBusAbstractAdaptor(holder), menu_(menu), watched_(menu) {
        setAutoRelaySignals(false);
        // A single shot of 0 ms gathers a burst of changes: restarting a pending timer does not
        // add a second timeout. Six actions added in one go give one LayoutUpdated, with revision
        // 2 if it is the first change. Its parent 0 means the whole menu is to be read anew.
        changed_.setSingleShot(true);
        changed_.setInterval(0);
        connect(&changed_, &QTimer::timeout, this, [this] { emit LayoutUpdated(++revision_, 0); });
        // QMenu has no signal for a changed set of actions; the events it receives are the only
        // notice, and eventFilter looks for them.
        menu->installEventFilter(this);
    }

    uint version() const { return 3; }
    QString textDirection() const {
        return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl")
                                                                     : QStringLiteral("ltr");
    }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Compared as an object: while the menu is being destroyed it is no longer a QMenu.
        if (watched == watched_ &&
            (event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionChanged ||
             event->type() == QEvent::ActionRemoved))
            changed_.start();
        // The event is only observed; the menu must still handle it itself.
        return QDBusAbstractAdaptor::eventFilter(watched, event);
    }

  public slots:
    // The returned revision is the first value of the reply and the layout, taken by reference,
    // the second. An empty propertyNames asks for all properties.
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   corvane::MenuLayout& layout) {
        layout = {};
        // Entries have no submenus here, so any parent but the root is answered without children,
        // whatever the depth.
        if (parentId != 0) {
            if (QAction* action = actionOf(parentId))
                layout = {parentId, properties(action, propertyNames), {}};
            return revision_;
        }
        layout.id = 0;
        layout.properties = filtered({{"children-display", "submenu"}}, propertyNames);
        // Depth 0 asks for the root alone. Any other value, -1 for no limit included, gives the
        // same single level.
        if (recursionDepth != 0 && menu_) {
            const QList<QAction*> actions = menu_->actions();
            // An id is the position plus one, not a lasting name: removing the first action turns
            // id 2 into id 1. Hosts must therefore read the layout again after each change.
            for (qsizetype i = 0; i < actions.size(); ++i)
                layout.children.append({static_cast<int>(i + 1), properties(actions[i], propertyNames), {}});
        }
        return revision_;
    }
    // An id without an action is left out, so the reply can be shorter than the request.
    QList<corvane::MenuItemProperties> GetGroupProperties(const QList<int>& ids,
                                                          const QStringList& propertyNames) {
        MenuItemPropertiesList out;
        for (const int id : ids) {
            if (id == 0) {
                out.append({0, filtered({{"children-display", "submenu"}}, propertyNames)});
            } else if (QAction* action = actionOf(id)) {
                out.append({id, properties(action, propertyNames)});
            }
        }
        return out;
    }
    QDBusVariant GetProperty(int id, const QString& name) {
        QAction* action = actionOf(id);
        return QDBusVariant(action ? properties(action, {name}).value(name) : QVariant(QString()));
    }
    // Other events, such as hovering or opening, are ignored. The state is checked at the time of
    // the call, as the host may still show an older menu in which the entry was enabled.
    void Event(int id, const QString& eventId, const QDBusVariant&, uint) {
        if (eventId != QLatin1String("clicked")) return;
        QAction* action = actionOf(id);
        // After the call is answered: what it opens may take a while.
        if (action && action->isEnabled() && !action->isSeparator())
            QMetaObject::invokeMethod(action, &QAction::trigger, Qt::QueuedConnection);
    }
    // One unknown id does not stop the rest: with three actions, clicks on 2 and 7 trigger the
    // second action and return 7 alone.
    QList<int> EventGroup(const QList<corvane::MenuEvent>& events) {
        QList<int> unknown;
        for (const MenuEvent& event : events) {
            if (!actionOf(event.id)) {
                unknown.append(event.id);
                continue;
            }
            Event(event.id, event.eventId, event.data, event.timestamp);
        }
        return unknown;
    }
    // False means the host need not read the layout again before showing it; changes are announced
    // through LayoutUpdated.
    bool AboutToShow(int) { return false; }
    // The returned list, of menus that need an update, is always empty for the same reason;
    // unknown ids go to idErrors.
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
        for (const int id : ids) {
            if (id != 0 && !actionOf(id)) idErrors.append(id);
        }
        return {};
    }

  signals:
    void ItemsPropertiesUpdated(const QList<corvane::MenuItemProperties>& updated,
                                const QList<corvane::MenuItemKeys>& removed);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

  private:
    // Looks the id up in the menu's present actions, separators included: of four actions, 1 gives
    // the first, 4 the last, and 0 or 5 null. Null too once the menu is gone.
    QAction* actionOf(int id) const {
        if (!menu_ || id < 1) return nullptr;
        const QList<QAction*> actions = menu_->actions();
        return id <= actions.size() ? actions[id - 1] : nullptr;
    }
    // No names means no filter. A name that is not in the map is dropped without an error.
    static QVariantMap filtered(const QVariantMap& all, const QStringList& names) {
        if (names.isEmpty()) return all;
        QVariantMap out;
        for (const QString& name : names) {
            if (all.contains(name)) out.insert(name, all.value(name));
        }
        return out;
    }
    // Describes an action as it is at this moment; nothing is cached, so a reply reflects the
    // latest text and state.
    static QVariantMap properties(const QAction* action, const QStringList& names) {
        QVariantMap all;
        if (action->isSeparator()) {
            all.insert("type", QStringLiteral("separator"));
        } else {
            all.insert("label", menuLabel(action->text()));
        }
        if (action->isCheckable()) {
            all.insert("toggle-type", QStringLiteral("checkmark"));
            all.insert("toggle-state", action->isChecked() ? 1 : 0);
        }
        // Only what differs from the defaults (enabled, visible) is sent.
        if (!action->isEnabled()) all.insert("enabled", false);
        if (!action->isVisible()) all.insert("visible", false);
        return filtered(all, names);
    }

    // Clears itself when the menu is destroyed, so late calls find no actions instead of a
    // dangling pointer.
    QPointer<QMenu> menu_;
    // Only an address to compare with, never dereferenced.
    const QObject* watched_;
    QTimer changed_;
    // The number of the layout last announced; it only goes up, so a host can tell a newer layout
    // from the one it has.
    uint revision_ = 1;
};

StatusNotifierItem::StatusNotifierItem(QMenu* menu, QObject* parent)
    : QObject(parent),
      connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "corvane-status-notifier")),
      serviceName_(QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(::getpid())),
      menu_(menu) {
    // Comes before the export, because Qt can offer properties and slots only with types whose
    // D-Bus signature it knows.
    registerTypes();
    // ExportAdaptors publishes all adaptors of an object, so each path gets a holder of its own
    // and shows only its own interface.
    auto* itemObject = new QObject(this);
    item_ = new StatusNotifierItemAdaptor(itemObject, this);
    menuObject_ = new QObject(this);
    new DBusMenuAdaptor(menuObject_, menu);
    // The chain stops at the first failure. The name comes last, so whoever sees it finds both
    // objects in place.
    exported_ = connection_.isConnected() &&
                connection_.registerObject(kItemPath, itemObject, QDBusConnection::ExportAdaptors) &&
                connection_.registerObject(kMenuPath, menuObject_, QDBusConnection::ExportAdaptors) &&
                connection_.registerService(serviceName_);
    // Without the export the item stays usable but unseen: the setters still store their values,
    // and no watcher is told.
    if (!exported_) return;
    // A watcher that starts anew (the panel restarted) has forgotten the item.
    auto* watcher = new QDBusServiceWatcher(kStatusNotifierWatcherService, connection_,
                                            QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &StatusNotifierItem::registerWithWatcher);
    // Covers a watcher that is already running. If there is none, this call fails unnoticed and
    // the connection above registers the item when one starts.
    registerWithWatcher();
}

StatusNotifierItem::~StatusNotifierItem() {
    // The name goes first, so hosts see the item leave before its objects stop answering.
    if (exported_) {
        connection_.unregisterService(serviceName_);
        connection_.unregisterObject(kMenuPath);
        connection_.unregisterObject(kItemPath);
    }
    // Needed even after a failed export, since the constructor opened the connection under this
    // name in any case. It closes once the last copy, the member included, is gone.
    QDBusConnection::disconnectFromBus("corvane-status-notifier");
}

void StatusNotifierItem::registerWithWatcher() {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kStatusNotifierWatcherService, kStatusNotifierWatcherPath,
                                       kStatusNotifierWatcherService, "RegisterStatusNotifierItem");
    call << serviceName_;
    connection_.asyncCall(call);  // not waited for: a hung panel must not hang the application
}

// Announces every call, even with the same icon, as QIcon has no comparison; the host then fetches
// all sizes again.
void StatusNotifierItem::setIcon(const QIcon& icon) {
    icon_ = icon;
    emit iconChanged();
}

void StatusNotifierItem::setToolTip(const QString& title, const QString& body) {
    if (title == toolTipTitle_ && body == toolTipBody_) return;
    // Both are stored before the signal, because hosts answer it by reading the tooltip back.
    toolTipTitle_ = title;
    toolTipBody_ = body;
    emit toolTipChanged();
}

void StatusNotifierItem::setStatus(Status status) {
    if (status == status_) return;
    status_ = status;
    emit statusChanged(statusName());
}

// These strings are the protocol's own words, read by hosts as they stand; they must not be
// translated.
QString StatusNotifierItem::statusName() const {
    return status_ == Status::NeedsAttention ? QStringLiteral("NeedsAttention") : QStringLiteral("Active");
}

}  // namespace corvane

#include "status_notifier_item.moc"
