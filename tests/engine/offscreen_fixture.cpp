#include <QByteArray>
#include <QtGlobal>

// Test discovery starts this program without the test environment; the QApplication in
// main() then needs a platform that works without a display.
namespace {
const bool offscreenByDefault = [] {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    return true;
}();
}  // namespace
