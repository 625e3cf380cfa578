#include "ui/theme/assets.h"

#include <QFileInfo>
#include <QImageReader>
#include <QSet>
#include <mutex>

#include "utils/log/xlog.h"

namespace tavrel::Assets {

QString path(const QString& imagesPath) {
    static const QString prefix = QStringLiteral("images/");
    if (imagesPath.startsWith(prefix)) return QStringLiteral(":/") + imagesPath;

    // The texts reported so far; past the limit nothing more is remembered or logged.
    constexpr qsizetype limit = 256;
    static std::mutex lock;
    static QSet<QString> reported;
    bool first = false;
    {
        std::lock_guard g(lock);
        if (reported.size() < limit && !reported.contains(imagesPath)) {
            reported.insert(imagesPath);
            first = true;
        }
    }
    if (first)
        TdLog::w(QStringLiteral("Assets"),
                 QStringLiteral("not an images/ asset path, used as it is: ") + imagesPath);
    return imagesPath;
}

QImage image(const QString& imagesPath) {
    const QString file = path(imagesPath);
    // Any other text (a file of the machine, say) is read as before: its content decides.
    if (file == imagesPath) return QImage(file);
    QImageReader reader(file, QFileInfo(file).suffix().toLatin1());
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

}  // namespace tavrel::Assets
