#include "views/directory_view.h"

#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>

#include "models/folder_paths.h"
#include "models/watch_event.h"
#include "platform/file_chooser.h"
#include "platform/notification_center.h"
#include "store/directory_store.h"
#include "store/model_container.h"
#include "views/elided_label.h"
#include "views/toolkit.h"

namespace corvane {

DirectoryView::DirectoryView(ModelContainer& container, NotificationCenter& notifications,
                             WatcherState& watcher, QWidget* parent)
    : QWidget(parent), container_(container), notifications_(notifications), watcher_(watcher) {
    using namespace ui;
    addWindowShortcuts(this, false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    permissionRow_ = new QWidget(this);
    auto* permissionColumn = new QVBoxLayout(permissionRow_);
    permissionColumn->setContentsMargins(0, 8, 0, 0);
    permissionColumn->setSpacing(4);
    auto* permission = new QHBoxLayout();
    auto* allow = new QPushButton(tr("Allow notifications"), permissionRow_);
    allow->setObjectName("allowNotificationsButton");
    // What the check found is said here too: a line on standard output reaches nobody who
    // started Corvane from a menu.
    permissionStatus_ = new QLabel(permissionRow_);
    permissionStatus_->setObjectName("permissionStatus");
    permissionStatus_->setTextFormat(Qt::PlainText);
    permissionStatus_->setAlignment(Qt::AlignCenter);
    permissionStatus_->setWordWrap(true);
    permissionStatus_->setFont(ui::textFont(ui::TextStyle::Caption));
    ui::setTextColor(permissionStatus_, ui::foreground(ui::Foreground::Secondary, palette()));
    // Why the button is there is said before it is pressed.
    permissionStatus_->setText(tr("No notification server answers: findings still appear in the panel."));
    allowButton_ = allow;
    connect(allow, &QPushButton::clicked, this, [this] {
        QPointer<DirectoryView> self(this);
        notifications_.requestAuthorization([self](bool granted, const QString& error) {
            if (self) {
                if (granted) {
                    // Said where the button stood; the row goes the next time the window opens.
                    self->permissionStatus_->setText(tr("Notifications are on."));
                    self->allowButton_->hide();
                    self->showPermission_ = false;
                } else {
                    self->permissionStatus_->setText(
                        tr("Still no notification server answers: findings still appear in the panel."));
                }
            }
            const QByteArray line = granted ? QByteArray("notifications enabled") : error.toUtf8();
            if (!granted && error.isEmpty()) return;
            std::fprintf(stdout, "%s\n", line.constData());
            std::fflush(stdout);
        });
    });
    permission->addStretch(1);
    permission->addWidget(allow);
    permission->addStretch(1);
    permissionColumn->addLayout(permission);
    permissionColumn->addWidget(permissionStatus_);
    permissionRow_->setVisible(false);
    column->addWidget(permissionRow_);

    auto* titleRow = new QWidget(this);
    auto* title = new QHBoxLayout(titleRow);
    title->setContentsMargins(kStandardPadding, kStandardPadding, kStandardPadding, kStandardPadding);
    title->setSpacing(kStandardSpacing);
    auto* heading = new QLabel(tr("Watched Directories"), titleRow);
    heading->setObjectName("title");
    heading->setFont(textFont(TextStyle::Headline));
    auto* add = plainIconButton("plus", tr("Add a directory"), titleRow);
    add->setObjectName("addButton");
    connect(add, &QToolButton::clicked, this, &DirectoryView::chooseDirectory);
    title->addWidget(heading);
    title->addStretch(1);
    title->addWidget(add);
    column->addWidget(titleRow);

    column->addWidget(ui::divider(this));

    content_ = new QWidget(this);
    contentLayout_ = new QVBoxLayout(content_);
    contentLayout_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(content_, 1);

    // A removal can be undone for a while; the bar says so and offers it.
    undoBar_ = new QWidget(this);
    undoBar_->setObjectName("undoBar");
    auto* undoRow = new QHBoxLayout(undoBar_);
    undoRow->setContentsMargins(ui::kStandardPadding, 2, ui::kStandardPadding, 2);
    auto* undoText = new QLabel(tr("Directory removed"), undoBar_);
    auto* undo = new QPushButton(tr("Undo"), undoBar_);
    undo->setObjectName("undoRemoveButton");
    connect(undo, &QPushButton::clicked, this, &DirectoryView::undoRemove);
    undoRow->addWidget(undoText);
    undoRow->addStretch(1);
    undoRow->addWidget(undo);
    undoBar_->hide();
    column->addWidget(undoBar_);
    removeTimer_.setSingleShot(true);
    removeTimer_.setInterval(std::chrono::seconds(10));
    connect(&removeTimer_, &QTimer::timeout, this, &DirectoryView::commitRemovals);

    connect(&container_.directories(), &DirectoryStore::changed, this, [this] {
        rebuildList();
        synchronizeDirectories();
    });
    rebuildList();
}

void DirectoryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (appeared_) return;
    // Once, when first on screen: the initial synchronisation and the permission check.
    appeared_ = true;
    synchronizeDirectories();
    checkPermission();
    // A notification server started later (or gone) is noticed without a press.
    connect(&notifications_, &NotificationCenter::availabilityChanged, this, &DirectoryView::checkPermission,
            Qt::UniqueConnection);
}

void DirectoryView::checkPermission() {
    QPointer<DirectoryView> self(this);
    notifications_.getAuthorizationStatus([self](bool authorized) {
        if (!self) return;
        self->showPermission_ = !authorized;
        self->permissionRow_->setVisible(!authorized);
        if (!authorized) {
            self->allowButton_->show();
            self->permissionStatus_->setText(
                tr("No notification server answers: findings still appear in the panel."));
        }
    });
}

DirectoryView::~DirectoryView() {
    commitRemovals();
    watcher_.setHeldBack({});
}

const std::vector<DirectoryRef>& DirectoryView::items() const {
    return container_.directories().records();
}

std::vector<DirectoryRef> DirectoryView::visibleDirectories() const {
    std::vector<DirectoryRef> visible;
    for (const DirectoryRef& directory : items()) {
        if (!removing_.contains(directory->persistentModelID())) visible.push_back(directory);
    }
    return visible;
}

void DirectoryView::removeDirectory(const DirectoryRef& directory) {
    removing_.insert(directory->persistentModelID());
    removeTimer_.start();  // the latest removal restarts the time for all
    undoBar_->show();
    rebuildList();
    synchronizeDirectories();
}

void DirectoryView::undoRemove() {
    removeTimer_.stop();
    removing_.clear();
    undoBar_->hide();
    rebuildList();
    synchronizeDirectories();
}

void DirectoryView::commitRemovals() {
    removeTimer_.stop();
    if (removing_.isEmpty()) return;
    const QSet<PersistentIdentifier> gone = std::exchange(removing_, {});
    for (const PersistentIdentifier& id : gone) container_.directories().remove(id);
    container_.save();
    undoBar_->hide();
}

void DirectoryView::synchronizeDirectories() {
    // Whoever else tells corvd the folders (a restart, a change from the command line)
    // leaves out those being removed too.
    watcher_.setHeldBack(removing_);
    watcher_.sendDirectories(watchedPaths(visibleDirectories()));
}

void DirectoryView::rebuildList() {
    using namespace ui;
    while (QLayoutItem* item = contentLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const std::vector<DirectoryRef> directories = visibleDirectories();
    if (directories.empty()) {
        auto* empty = new QWidget(content_);
        empty->setObjectName("emptyState");
        auto* stack = new QVBoxLayout(empty);
        stack->setSpacing(10);
        auto* icon = new QLabel(empty);
        icon->setPixmap(symbol("folder.badge.questionmark", foreground(Foreground::Secondary, palette()), 36)
                            .pixmap(36, 36));
        icon->setAlignment(Qt::AlignCenter);
        auto* text = new QLabel(tr("Add a directory to start monitoring\nfor malicious file changes"), empty);
        text->setObjectName("emptyText");
        text->setAlignment(Qt::AlignCenter);
        text->setFont(textFont(TextStyle::Subheadline));
        setTextColor(text, foreground(Foreground::Secondary, palette()));
        stack->addWidget(icon);
        stack->addWidget(text);
        contentLayout_->addStretch(1);
        contentLayout_->addWidget(empty);
        contentLayout_->addStretch(1);
        return;
    }
    // Rows of plain widgets, so that assistive technology meets each as a list item named by
    // its path, with the path and its remove button inside (an item view's rows are cells
    // without children).
    auto* scroll = new QScrollArea(content_);
    scroll->setObjectName("directoryScroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes from remove button to remove button; the area scrolls to the one focused.
    scroll->setFocusPolicy(Qt::NoFocus);
    ui::setFlatBackground(scroll);
    auto* list = new ui::RoleWidget(QAccessible::List, scroll);
    list->setObjectName("directoryList");
    list->setAccessibleName(tr("Watched directories"));
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (const DirectoryRef& directory : directories) rows->addWidget(directoryRow(directory, list));
    rows->addStretch(1);
    scroll->setWidget(list);
    contentLayout_->addWidget(scroll);
}

QWidget* DirectoryView::directoryRow(const DirectoryRef& directory, QWidget* list) {
    using namespace ui;
    // The path as the row shows it, hidden characters made visible.
    const QString shown = visibleText(directory->path());
    auto* row = new RoleWidget(QAccessible::ListItem, list);
    row->setObjectName("directoryRow");
    row->setAccessibleName(shown);
    auto* layout = new QHBoxLayout(row);
    // The title row's padding: paths start under the heading, remove buttons stand under +.
    layout->setContentsMargins(kStandardPadding, 2, kStandardPadding, 2);
    layout->setSpacing(kStandardSpacing);
    // Elided in the middle, so a long path never pushes its remove button out of view.
    auto* path = new ui::ElidedLabel(shown, row);
    path->setObjectName("directoryPath");
    auto* remove = plainIconButton("trash", tr("Stop watching this directory"), row);
    remove->setAccessibleName(tr("Stop watching %1").arg(shown));
    remove->setObjectName("removeButton");
    connect(remove, &QToolButton::clicked, this, [this, directory] { removeDirectory(directory); });
    layout->addWidget(path, 1);
    layout->addWidget(remove);
    return row;
}

void DirectoryView::chooseDirectory() {
    // One chooser at a time: asked again, the open one comes forward.
    if (chooser_) {
        chooser_->raise();
        chooser_->activateWindow();
        return;
    }
    if (portalChooser_) return;
    // The desktop's own chooser first; Qt's where the desktop has none.
    auto* portal = new PortalFileChooser(this);
    portalChooser_ = portal;
    connect(portal, &PortalFileChooser::chosen, this, [this, portal](const QUrl& url) {
        portal->deleteLater();
        addDirectory(url);
    });
    connect(portal, &PortalFileChooser::cancelled, portal, &QObject::deleteLater);
    connect(portal, &PortalFileChooser::unavailable, this, [this, portal] {
        portal->deleteLater();
        openOwnChooser();
    });
    portal->chooseFolder(this, tr("Choose a Folder to Watch"));
}

void DirectoryView::openOwnChooser() {
    // Non-modal, so the rest of the application keeps working while it is open.
    auto* dialog = new QFileDialog(window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setWindowModality(Qt::NonModal);
    connect(dialog, &QFileDialog::accepted, this, [this, dialog] {
        const QList<QUrl> urls = dialog->selectedUrls();
        if (!urls.isEmpty() && urls.front().isLocalFile()) addDirectory(urls.front());
    });
    chooser_ = dialog;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void DirectoryView::addDirectory(const QUrl& url) {
    // Saved by the main context by itself; the list and corvd follow the change.
    container_.directories().add(std::make_shared<Directory>(url));
}

}  // namespace corvane
