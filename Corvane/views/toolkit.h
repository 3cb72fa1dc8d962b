#pragma once

#include <QAccessible>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

class QButtonGroup;
class QLabel;

/// The small toolkit every view shares: text styles, foreground styles and colours for
/// light and dark palettes, standard spacing, icons by symbol name, plain icon buttons and
/// a segmented picker. Main thread only.
namespace corvane::ui {

inline constexpr int kStandardSpacing = 8;
inline constexpr int kStandardPadding = 12;

enum class TextStyle { Headline, Subheadline, Body, Caption, Caption2 };
enum class Weight { Regular, Medium, Bold };

/// The font of `style` (sizes in device-independent pixels, as the layouts are given).
QFont textFont(TextStyle style, Weight weight = Weight::Regular);
/// The desktop's fixed font at the size for code, made monospaced for certain (see the
/// overload).
QFont monospacedFont();
/// `configured` at the size for code when it is monospaced; otherwise the first monospaced
/// face the system has ("DejaVu Sans Mono", "Liberation Mono", "Noto Mono", … "monospace")
/// in its place, as fonts are matched here; `configured` with the monospace hint when none is.
QFont monospacedFont(const QFont& configured);
/// The system font at `pixelSize`.
QFont systemFont(int pixelSize);

enum class Foreground { Primary, Secondary, Tertiary, Quaternary };
enum class NamedColor { Green, Red, Blue, Yellow };

/// Whether `palette` is a dark one (light text on a dark window).
bool isDark(const QPalette& palette);
/// The text colour of a foreground style in `palette`.
QColor foreground(Foreground style, const QPalette& palette);
/// A named colour, in its light or dark variant to suit `palette`.
QColor namedColor(NamedColor color, const QPalette& palette);
/// Draws a text or list view on the window's own background, like the rest of the window.
void setFlatBackground(QWidget* widget);

/// Gives `widget` text colour `color`.
void setTextColor(QWidget* widget, const QColor& color);

/// The icon for a symbol name ("plus", "trash", "folder", "power",
/// "exclamationmark.triangle", "exclamationmark.triangle.fill",
/// "folder.badge.questionmark", "arrow.up.right.square", "checkmark", "clock", "doc.on.doc"), drawn in
/// `color` at `size`. Uses the desktop's icon theme where it has the symbol, our own drawing otherwise.
QIcon symbol(const QString& name, const QColor& color, int size = 16);

/// The application's image "GnomeIcon".
QIcon gnomeIcon();

/// Makes icon lookups work without a desktop session (offscreen, tests): the system icon
/// folders with Adwaita as fallback theme. Call once before the first icon.
void setUpIconTheme();

/// `text` as a tool tip that shows it character for character. Qt guesses whether a tool
/// tip is rich text (Qt::mightBeRichText) and has no flag to say it is not, so a name such
/// as `<img src="/dev/zero">` would be read as markup and its image loaded on the UI thread:
/// the text is escaped and wrapped in markup that only shows it, line breaks and spaces kept.
/// Empty for an empty `text` (no tool tip). Any thread.
QString plainToolTip(const QString& text);

/// Gives `widget` the tool tip `text` shown as it is (see `plainToolTip`) and `text` as its
/// accessible description, which would otherwise be the tool tip's markup. Main thread.
void setPlainToolTip(QWidget* widget, const QString& text);

/// `title` for setWindowTitle shown as it is: Qt takes "[*]" in a title for the place of
/// the modified mark and drops it. Any thread.
QString plainWindowTitle(const QString& title);

/// A hidden word-wrapping line of plain secondary text that says something about what is
/// shown below it (a file's or a diff's notice), padded at its top and sides; given the
/// full width of its column, it is as tall as its text.
QLabel* noticeLabel(const QString& objectName, QWidget* parent);

/// A thin horizontal line in the quaternary style, as between rows and sections.
QWidget* divider(QWidget* parent);

/// A button without bezel showing `symbolName`, with `help` as its tooltip and as the name
/// screen readers say; its focus, hover and pressed states show.
QToolButton* plainIconButton(const QString& symbolName, const QString& help, QWidget* parent);

/// Shows `text` for a moment beside `anchor` (at `at` in its coordinates; its middle when
/// null): the sign that an action which changes nothing on screen, such as a copy, was done.
void flashNote(QWidget* anchor, const QString& text, QPoint at = {});

/// Copy Path: puts `copyablePath(path)` on the clipboard and says so beside `anchor`.
void copyPath(const QString& path, QWidget* anchor, QPoint at = {});

/// Show in Folder: shows `path` in the file manager (see `showInFileManager`); where
/// nothing could, says so beside `anchor` and names the folder it is in.
void showInFolder(const QString& path, QWidget* anchor, QPoint at = {});

/// The keys every window of the application answers, on `view` (a window's content): Ctrl+Q
/// quits the application, Ctrl+W closes the window, and Esc does too when `escapeCloses`.
void addWindowShortcuts(QWidget* view, bool escapeCloses);

/// A plain container that assistive technology meets as what `role` says (a list of rows, a
/// row of that list), its children still its children there. Main thread.
class RoleWidget : public QWidget {
    Q_OBJECT
  public:
    RoleWidget(QAccessible::Role role, QWidget* parent = nullptr);
};

/// One segment of a `SegmentedPicker` (its own class so that assistive technology can tell
/// it from other buttons).
class PickerSegment : public QToolButton {
    Q_OBJECT
  public:
    using QToolButton::QToolButton;
};

/// A row of mutually exclusive segments, one stop for Tab whose arrows pick the next or
/// previous segment, a tab list to assistive technology; emits `currentIndexChanged` when the user (or
/// `setCurrentIndex`) picks another one.
class SegmentedPicker : public QWidget {
    Q_OBJECT
  public:
    explicit SegmentedPicker(const QStringList& labels, QWidget* parent = nullptr);
    int currentIndex() const;
    void setCurrentIndex(int index);
    int count() const;
    QString label(int index) const;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  signals:
    void currentIndexChanged(int index);

  private:
    QButtonGroup* group_;
};

}  // namespace corvane::ui
