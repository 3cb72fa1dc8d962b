/*
 * Derives fonts, text colours and icons from the application's font, the palette and the icon
 * theme, and builds the small widgets made from them. Fonts pass through one scaling helper, and
 * colours start from the palette's own text colour or its light or dark character. Icons are
 * looked up by symbol name, then recoloured. These results are computed at the call and baked into
 * the widget or icon, so a caller must ask again to follow a later palette change. The segmented
 * picker keeps its state in its button group, and one accessible factory, installed by the first
 * picker or role widget, describes both to screen readers.
 */
#include "views/toolkit.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QShortcut>
#include <QToolTip>
#include <cmath>

#include "models/watch_event.h"
#include "platform/file_manager.h"

namespace corvane::ui {

namespace {

// The layouts were drawn with a 13-pixel body text; every size is kept in that proportion
// to the user's own font, so a larger desktop font makes every text larger alike.
constexpr double kDrawnBodySize = 13.0;

// Scales by the ratio of the user's body font to the drawn one: with a 16-pixel base, a drawn 11
// gives 16 * 11 / 13 = 13.54, rounded to 14. A QFont holds either a pixel or a point size and
// reports -1 for the one not set, so the base decides which unit is used. The floor of 1 is there
// because Qt rejects sizes of zero or less. Whatever size `f` came with is replaced.
QFont sizedLike(QFont f, double drawnSize) {
    const QFont base = QApplication::font();
    if (base.pixelSize() > 0) {
        f.setPixelSize(
            std::max(1, static_cast<int>(std::lround(base.pixelSize() * drawnSize / kDrawnBodySize))));
    } else {
        f.setPointSizeF(std::max(1.0, base.pointSizeF() * drawnSize / kDrawnBodySize));
    }
    return f;
}

}  // namespace

// Only the family and other traits come from the application font; size and weight are set here.
// The sizes are in the drawn scale and become real ones in `sizedLike`.
QFont textFont(TextStyle style, Weight weight) {
    QFont f = QApplication::font();
    int size = 13;
    switch (style) {
        case TextStyle::Headline:
            size = 13;
            // A headline asked for with the default weight turns bold, so Regular can't be had for
            // this style; Medium is kept.
            if (weight == Weight::Regular) weight = Weight::Bold;
            break;
        case TextStyle::Subheadline:
            size = 11;
            break;
        case TextStyle::Body:
            size = 13;
            break;
        case TextStyle::Caption:
            size = 10;
            break;
        case TextStyle::Caption2:
            size = 10;
            break;
    }
    f = sizedLike(f, size);
    f.setWeight(weight == Weight::Bold     ? QFont::Bold
                : weight == Weight::Medium ? QFont::Medium
                                           : QFont::Normal);
    return f;
}

QFont monospacedFont(const QFont& configured) {
    QFont f = configured;
    f.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    // Where no fixed font is configured (qt6ct, offscreen) the "fixed" font is the general,
    // proportional one, and a style hint loses to a family that is installed: the family
    // itself is replaced by the first monospaced face the system has.
    if (!QFontInfo(f).fixedPitch()) {
        // QFontInfo describes the face really matched, not the one asked for. A family that isn't
        // installed is matched to some substitute, so a candidate is accepted by its pitch and the
        // loop goes on to the next name otherwise. When none passes, `f` stays the configured font
        // with its hint.
        for (const char* family : {"DejaVu Sans Mono", "Liberation Mono", "Noto Mono", "Noto Sans Mono",
                                   "Cousine", "FreeMono", "monospace"}) {
            QFont candidate = f;
            candidate.setFamilies({QString::fromLatin1(family)});
            if (!QFontInfo(candidate).fixedPitch()) continue;
            f = candidate;
            break;
        }
    }
    f.setFixedPitch(true);
    return sizedLike(f, 12);
}

QFont monospacedFont() {
    return monospacedFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
}

QFont systemFont(int pixelSize) {
    return sizedLike(QApplication::font(), pixelSize);
}

// Compares the window with its text instead of testing against a fixed threshold, so mid-tone
// themes are sorted as well. Equal lightness counts as light.
bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

// The styles differ in opacity alone: the palette's text colour is kept and its alpha replaced, so
// the text blends with whatever is behind it.
QColor foreground(Foreground style, const QPalette& palette) {
    QColor color = palette.color(QPalette::WindowText);
    switch (style) {
        case Foreground::Primary:
            color.setAlphaF(isDark(palette) ? 0.85f : 0.85f);
            break;
        case Foreground::Secondary:
            color.setAlphaF(isDark(palette) ? 0.55f : 0.50f);
            break;
        case Foreground::Tertiary:
            color.setAlphaF(isDark(palette) ? 0.25f : 0.26f);
            break;
        case Foreground::Quaternary:
            color.setAlphaF(isDark(palette) ? 0.10f : 0.10f);
            break;
    }
    return color;
}

QColor namedColor(NamedColor named, const QPalette& palette) {
    const bool dark = isDark(palette);
    switch (named) {
        case NamedColor::Green:
            return dark ? QColor(48, 209, 88) : QColor(40, 167, 69);
        case NamedColor::Red:
            return dark ? QColor(255, 69, 58) : QColor(215, 0, 21);
        case NamedColor::Blue:
            return dark ? QColor(10, 132, 255) : QColor(0, 100, 220);
        case NamedColor::Yellow:
            return dark ? QColor(255, 214, 10) : QColor(204, 153, 0);
    }
    // Reached only by a value outside the enum, as each named colour returns above.
    return palette.color(QPalette::WindowText);
}

void setFlatBackground(QWidget* widget) {
    QPalette palette = widget->palette();
    // `setColor` without a colour group writes the active, inactive and disabled groups alike, so
    // the view doesn't change background when its window loses focus.
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    widget->setPalette(palette);
}

// Three roles are set because widgets differ in the one they draw text with: labels use
// WindowText, text and list views Text, buttons ButtonText. The colour holds for the disabled
// state too, which is then no longer dimmed by the palette.
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

namespace {

QString themeName(const QString& symbolName) {
    // Symbols drawn only by us: no theme icon has the shape (filled and outlined triangles
    // must differ, and no theme has a folder with a question mark).
    // The monochrome "-symbolic" icons: they take the colour of where they stand.
    if (symbolName == "plus") return "list-add-symbolic";
    if (symbolName == "trash") return "user-trash-symbolic";
    if (symbolName == "folder") return "folder-symbolic";
    if (symbolName == "power") return "system-shutdown-symbolic";
    if (symbolName == "arrow.up.right.square") return "send-to-symbolic";
    if (symbolName == "checkmark") return "object-select-symbolic";
    if (symbolName == "clock") return "document-open-recent-symbolic";
    if (symbolName == "doc.on.doc") return "edit-copy-symbolic";
    // An empty name sends `symbol` straight to the bundled drawing.
    return {};
}

// SourceIn paints `color` only where the pixmap has coverage and multiplies the two alphas: an
// opaque pixel under a colour of alpha 0.5 ends at 0.5, a transparent one stays transparent. The
// shape survives and its own colours are lost. Painting on `out` detaches it, so `source` is
// untouched.
QPixmap tinted(const QPixmap& source, const QColor& color) {
    QPixmap out = source;
    QPainter painter(&out);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(out.rect(), color);
    return out;
}

}  // namespace

void setUpIconTheme() {
    // The added folders go after the existing ones, which therefore keep precedence, and a folder
    // already listed isn't added twice.
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& path :
         {QStringLiteral("/usr/share/icons"), QStringLiteral("/usr/local/share/icons")}) {
        if (!paths.contains(path)) paths << path;
    }
    QIcon::setThemeSearchPaths(paths);
    QIcon::setFallbackThemeName("Adwaita");
}

QIcon symbol(const QString& name, const QColor& color, int size) {
    QIcon source;
    const QString theme = themeName(name);
    if (!theme.isEmpty()) source = QIcon::fromTheme(theme);
    // A theme can name an icon and still have no image to give for it, so the pixmap is tested as
    // well as the icon before the theme's version is accepted.
    if (source.isNull() || source.pixmap(size).isNull()) {
        source = QIcon(":/icons/" + name + ".svg");
    }
    QPixmap pixmap = source.pixmap(size, size);
    if (pixmap.isNull()) pixmap = QIcon(":/icons/" + name + ".svg").pixmap(size, size);
    // Symbols are templates: one colour, taken from the style of where they stand.
    return QIcon(tinted(pixmap, color));
}

QIcon gnomeIcon() {
    return QIcon(":/GnomeIcon.svg");
}

QString plainToolTip(const QString& text) {
    if (text.isEmpty()) return {};
    // Rich text for certain, so Qt never guesses; "pre" keeps line breaks and runs of
    // spaces as plain text would show them, and does not wrap.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void setPlainToolTip(QWidget* widget, const QString& text) {
    widget->setToolTip(plainToolTip(text));
    widget->setAccessibleDescription(text);
}

QString plainWindowTitle(const QString& title) {
    QString shown = title;
    // Qt reads a doubled marker as an escaped one: "a[*]b" becomes "a[*][*]b" and is shown as
    // "a[*]b". Apply this once per title, since a second pass would double the markers again.
    return shown.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

// The label starts hidden, so the caller has to set its text and show it. Plain text format keeps
// a file name containing markup from being rendered.
QLabel* noticeLabel(const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setContentsMargins(kStandardPadding, kStandardPadding, kStandardPadding, 0);
    setTextColor(label, foreground(Foreground::Secondary, label->palette()));
    label->hide();
    return label;
}

QWidget* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    QPalette palette = line->palette();
    // A plain-shadowed frame draws its line in WindowText, so that role carries the colour. It is
    // computed from the parent's palette, which means `parent` must not be null.
    palette.setColor(QPalette::WindowText, foreground(Foreground::Quaternary, parent->palette()));
    line->setPalette(palette);
    return line;
}

QToolButton* plainIconButton(const QString& symbolName, const QString& help, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    // Tab can reach the button but a click doesn't take the focus, so the view being worked in
    // keeps it.
    button->setFocusPolicy(Qt::TabFocus);
    button->setIcon(symbol(symbolName, foreground(Foreground::Primary, button->palette())));
    button->setIconSize(QSize(16, 16));
    // A border that only shows with the keyboard's focus: the button keeps its size, and
    // whoever moves with Tab sees where they are.
    button->setStyleSheet(
        "QToolButton { border: 1px solid transparent; border-radius: 3px; padding: 1px; }"
        "QToolButton:focus { border-color: palette(highlight); }"
        "QToolButton:hover { background: palette(midlight); }"
        "QToolButton:pressed { background: palette(mid); }");
    button->setToolTip(help);
    button->setAccessibleName(help);
    return button;
}

// Does nothing without an anchor, which `showInFolder` relies on. QPoint calls (0, 0) null, so a
// caller passing the exact top left corner gets the note at the centre. The note lasts 2500
// milliseconds.
void flashNote(QWidget* anchor, const QString& text, QPoint at) {
    if (!anchor) return;
    const QPoint where = at.isNull() ? anchor->rect().center() : at;
    QToolTip::showText(anchor->mapToGlobal(where), plainToolTip(text), anchor, {}, 2500);
}

void copyPath(const QString& path, QWidget* anchor, QPoint at) {
    QApplication::clipboard()->setText(copyablePath(path));
    flashNote(anchor, QCoreApplication::translate("corvane::ui", "Path copied"), at);
}

void showInFolder(const QString& path, QWidget* anchor, QPoint at) {
    // The callback may run after the anchor is destroyed. The guarded pointer is null by then, and
    // `flashNote` returns without touching it; the path and the point are held by value for the
    // same reason.
    QPointer<QWidget> kept(anchor);
    showInFileManager(path, [kept, path, at] {
        flashNote(kept,
                  QCoreApplication::translate("corvane::ui", "No file manager could show it. It is in %1")
                      .arg(visibleText(QFileInfo(path).absolutePath())),
                  at);
    });
}

// The shortcuts belong to `view` and act while its window is active. Call this once per window: Qt
// treats two enabled shortcuts with the same keys there as ambiguous and activates neither.
void addWindowShortcuts(QWidget* view, bool escapeCloses) {
    auto* quit = new QShortcut(QKeySequence::Quit, view);
    // Queued, so the application quits from the event loop after the key event has been fully
    // handled, not from inside it.
    QObject::connect(quit, &QShortcut::activated, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    auto* close = new QShortcut(QKeySequence::Close, view);
    // `window()` is looked up when the key is pressed, so the view may be placed in its window
    // after this call.
    QObject::connect(close, &QShortcut::activated, view, [view] { view->window()->close(); });
    if (escapeCloses) {
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), view);
        QObject::connect(escape, &QShortcut::activated, view, [view] { view->window()->close(); });
    }
}

namespace {
// Declared ahead because the constructor below needs it, while its definition has to follow the
// accessible classes.
void installAccessibleFactories();
}

SegmentedPicker::SegmentedPicker(const QStringList& labels, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
    installAccessibleFactories();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setFocusPolicy(Qt::TabFocus);
    for (int i = 0; i < labels.size(); ++i) {
        auto* segment = new PickerSegment(this);
        segment->setText(labels[i]);
        segment->setCheckable(true);
        // The style sheet below finds the first segment by this name to round its left corners.
        segment->setObjectName("segment" + QString::number(i));
        segment->setFont(ui::textFont(TextStyle::Body));
        // One stop for Tab, as a tab bar is: the arrows move between the segments.
        segment->setFocusPolicy(Qt::NoFocus);
        // The button's id is its position, which lets the other methods use group ids as indexes
        // directly.
        group_->addButton(segment, i);
        layout->addWidget(segment);
    }
    // The chosen segment filled with the highlight, the others outlined: plain in light and
    // dark palettes alike, and not told apart by colour alone.
    setStyleSheet(
        "QToolButton { border: 1px solid palette(mid); padding: 3px 12px; background: palette(button);"
        " color: palette(button-text); }"
        "QToolButton#segment0 { border-top-left-radius: 5px; border-bottom-left-radius: 5px; }"
        "QToolButton:hover { background: palette(midlight); }"
        "QToolButton:checked { background: palette(highlight); color: palette(highlighted-text);"
        " border-color: palette(highlight); }");
    if (!labels.isEmpty()) {
        auto* last = group_->button(static_cast<int>(labels.size() - 1));
        // The last segment gets a sheet of its own, which Qt combines with the picker's. With a
        // single label, segment 0 is also the last one and ends up with all four corners rounded.
        last->setStyleSheet("QToolButton { border-top-right-radius: 5px; border-bottom-right-radius: 5px; }");
    }
    if (!labels.isEmpty()) group_->button(0)->setChecked(true);
    group_->setExclusive(true);
    connect(group_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        // A change toggles two buttons: going from 0 to 2 reports 0 unchecked and 2 checked.
        // Passing on only the checked one gives a single signal, with index 2.
        if (checked) emit currentIndexChanged(id);
    });
}

// Gives -1 when the picker was built without labels, as no button is checked then.
int SegmentedPicker::currentIndex() const {
    return group_->checkedId();
}

// An index without a segment is ignored, and picking the segment already chosen emits nothing
// because its state doesn't toggle.
void SegmentedPicker::setCurrentIndex(int index) {
    if (auto* button = group_->button(index)) button->setChecked(true);
}

int SegmentedPicker::count() const {
    return static_cast<int>(group_->buttons().size());
}

QString SegmentedPicker::label(int index) const {
    auto* button = group_->button(index);
    return button ? button->text() : QString();
}

void SegmentedPicker::keyPressEvent(QKeyEvent* event) {
    const int step = event->key() == Qt::Key_Left || event->key() == Qt::Key_Up      ? -1
                     : event->key() == Qt::Key_Right || event->key() == Qt::Key_Down ? 1
                                                                                     : 0;
    if (step == 0 || count() == 0) {
        // The base class ignores keys it has no use for, so they travel on to the parent widget.
        QWidget::keyPressEvent(event);
        return;
    }
    // Adding the count before the remainder keeps the value from going negative, so the choice
    // wraps at both ends: with three segments, Left from 0 gives (0 - 1 + 3) % 3 = 2, and Right
    // from 2 gives 6 % 3 = 0.
    setCurrentIndex((currentIndex() + step + count()) % count());
    if (QAccessible::isActive()) {
        // Qt's focus stays on the picker while the choice moves, so no focus event arises by
        // itself. Screen readers are told here that the focus is on the newly chosen segment,
        // matching the state `SegmentAccessible` reports.
        QAccessibleEvent focus(group_->button(currentIndex()), QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    }
}

void SegmentedPicker::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!hasFocus()) return;
    // The keyboard's focus drawn around the whole picker, as around a tab bar.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
}

namespace {

// Screen readers meet the picker as what it is: a tab list whose segments are tabs, the
// chosen one selected, each one pressable.
class PickerAccessible : public QAccessibleWidget {
  public:
    explicit PickerAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::PageTabList) {}
};

// Speaks for one segment, whose label, choice and press the generic widget interface doesn't
// expose. The casts to QAbstractButton hold because the factory creates this only for
// `PickerSegment`, a QToolButton.
class SegmentAccessible : public QAccessibleWidget {
  public:
    explicit SegmentAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::PageTab) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return static_cast<QAbstractButton*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = static_cast<QAbstractButton*>(widget())->isChecked();
        s.focusable = true;
        // A segment never takes the focus itself, so the chosen one counts as focused while its
        // parent, the picker, has it.
        s.focused = s.selected && widget()->parentWidget()->hasFocus();
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        // A click takes the same route as the mouse, so the group unchecks the previous segment
        // and the picker emits its signal.
        if (name == pressAction()) static_cast<QAbstractButton*>(widget())->click();
    }
};

// The key under which `RoleWidget` stores its role for the factory to read back.
constexpr char kAccessibleRole[] = "corvaneAccessibleRole";

// Qt asks with the class name of the object and then of its base classes, and null means this
// factory has no answer for that name. The strings must equal the fully qualified names of the
// Q_OBJECT classes, so renaming a class or the namespace means changing them here too. Qt owns the
// interface returned.
QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String("corvane::ui::RoleWidget"))
        return new QAccessibleWidget(
            widget, static_cast<QAccessible::Role>(widget->property(kAccessibleRole).toInt()));
    if (className == QLatin1String("corvane::ui::SegmentedPicker")) return new PickerAccessible(widget);
    if (className == QLatin1String("corvane::ui::PickerSegment")) return new SegmentAccessible(widget);
    return nullptr;
}

// Called from each picker and role widget constructor; the flag lets only the first call register
// the factory. It has no lock, which suits widgets built on the main thread.
void installAccessibleFactories() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(accessibleFactory);
}

}  // namespace

RoleWidget::RoleWidget(QAccessible::Role role, QWidget* parent) : QWidget(parent) {
    installAccessibleFactories();
    // Stored in the constructor so that it is in place before Qt first asks for the widget's
    // interface. Qt keeps that interface, so changing the property afterwards wouldn't change the
    // role.
    setProperty(kAccessibleRole, static_cast<int>(role));
}

}  // namespace corvane::ui
