#include <QByteArray>
#include <QtGlobal>

// Every test binary knows the build and source folders, also when run by hand.
namespace {
const bool environmentSet = [] {
    if (qEnvironmentVariableIsEmpty("TOVI_BUILD_DIR"))
        qputenv("TOVI_BUILD_DIR", QByteArray(TOVI_TEST_BUILD_DIR));
    if (qEnvironmentVariableIsEmpty("TOVI_SOURCE_DIR"))
        qputenv("TOVI_SOURCE_DIR", QByteArray(TOVI_TEST_SOURCE_DIR));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
}();
} // namespace
