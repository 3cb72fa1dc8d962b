/*
 * Checks the drawing helpers and the picker that the views share: tinted symbols, colours that
 * depend on the palette, and a segmented control. Each test builds its own images, palettes or
 * picker, so they share no state and can run in any order. Pixmaps need a live QGuiApplication, so
 * one must exist before these tests run.
 */
#include "views/toolkit.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>

namespace corvane::ui {
namespace {

TEST(ToolkitTest, EverySymbolTheViewsUseIsDrawnInTheColourAsked) {
    for (const QString name : {"plus", "trash", "folder", "power", "exclamationmark.triangle",
                               "exclamationmark.triangle.fill", "folder.badge.questionmark", "arrow.up.right.square"}) {
        const QImage image = symbol(name, QColor(255, 0, 0), 32).pixmap(32, 32).toImage();
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        int red = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Antialiased edges are faint and their colour can be rounded, so only pixels more
                // than half opaque are judged.
                if (c.alpha() > 128) {
                    EXPECT_GT(c.red(), 200) << name.toStdString();
                    ++red;
                }
            }
        }
        // A fully transparent image would skip every colour check above and pass; at least 11
        // solid pixels are required.
        EXPECT_GT(red, 10) << name.toStdString() << " drew nothing";
    }
    EXPECT_FALSE(gnomeIcon().pixmap(22, 22).isNull());
}

TEST(ToolkitTest, ForegroundStylesFadeFromPrimaryToQuaternaryInBothPalettes) {
    QPalette light;
    light.setColor(QPalette::Window, Qt::white);
    light.setColor(QPalette::WindowText, Qt::black);
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, Qt::white);
    EXPECT_FALSE(isDark(light));
    EXPECT_TRUE(isDark(dark));
    for (const QPalette& p : {light, dark}) {
        // The comparisons are strict, so two neighbouring styles with equal opacity fail.
        EXPECT_GT(foreground(Foreground::Primary, p).alphaF(), foreground(Foreground::Secondary, p).alphaF());
        EXPECT_GT(foreground(Foreground::Secondary, p).alphaF(), foreground(Foreground::Tertiary, p).alphaF());
        EXPECT_GT(foreground(Foreground::Tertiary, p).alphaF(), foreground(Foreground::Quaternary, p).alphaF());
    }
    EXPECT_NE(namedColor(NamedColor::Yellow, light), namedColor(NamedColor::Yellow, dark));
}

TEST(ToolkitTest, SegmentedPickerKeepsOneSegmentAndReportsChanges) {
    SegmentedPicker picker({"Diff", "File"});
    QSignalSpy spy(&picker, &SegmentedPicker::currentIndexChanged);
    EXPECT_EQ(picker.currentIndex(), 0);
    picker.setCurrentIndex(1);
    EXPECT_EQ(picker.currentIndex(), 1);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 1);
    // Choosing the segment already current must emit nothing, so the count stays at the 1 from the
    // real change.
    picker.setCurrentIndex(1);
    EXPECT_EQ(spy.count(), 1);
}

}  // namespace
}  // namespace corvane::ui
