#include "ToviKit/ToviStyle.h"

#include <QApplication>
#include <gtest/gtest.h>

// Widget tests need a QApplication (offscreen platform under ctest). Linking this
// file keeps the QGuiApplication main of the support library out of the binary.
int main(int argc, char **argv)
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // The kit's look of Qt's own widgets, as the application sets it.
    tovi::ToviStyle::install();
    return RUN_ALL_TESTS();
}
