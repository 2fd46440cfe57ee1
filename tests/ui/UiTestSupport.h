#pragma once

#include "ui/FluentStyle.h"

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

namespace tolvin::test {

// Applies the program's look once per test executable, before the first widget of a test.
class FluentUiTest : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        static bool applied = false;
        if (!applied) {
            ui::applyFluentStyle();
            applied = true;
        }
    }
};

// What the widget paints itself, over a transparent background, at its logical size.
inline QImage grabImage(QWidget* widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace tolvin::test
