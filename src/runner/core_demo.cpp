// Runs what the app core can do on its own: reads the edition settings and logs them.
#include "edition/dimension.h"
#include "edition/flavors.h"
#include "utils/log/xlog.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    tavrel::Dimension::getInstance().initDimension();
    tavrel::TdLog::d(QStringLiteral("demo"), tavrel::LogMap{
        {QStringLiteral("title"), tavrel::F::selfWindowTitle()},
        {QStringLiteral("product"), tavrel::F::productName()},
        {QStringLiteral("catalogue"), tavrel::F::defaultModJsonUrl()},
    });
    tavrel::TdLog::flush();
    return 0;
}
