#include "ToviKit/ToviStyle.h"

#include <QApplication>
#include <gtest/gtest.h>

// Widget tests need a QApplication (offscreen under ctest).
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // The kit's look of Qt's own widgets, as the application sets it.
    tovi::ToviStyle::install();
    return RUN_ALL_TESTS();
}
