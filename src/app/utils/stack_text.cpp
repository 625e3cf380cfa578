#include "utils/stack_text.h"

#include <QStringList>
#include <boost/stacktrace.hpp>

#include "utils/log/xlogger_printer.h"

namespace tavrel {

QString currentStackText() {
    const boost::stacktrace::stacktrace stack(1, static_cast<std::size_t>(-1));
    QStringList lines;
    for (const boost::stacktrace::frame& f : stack) {
        const std::string name = f.name();
        const std::string file = f.source_file();
        QString location =
            file.empty() ? QStringLiteral("0x") +
                               QString::number(reinterpret_cast<quintptr>(f.address()), 16)
                         : XLogPrinter::sourcePath(file) + u':' + QString::number(f.source_line());
        lines << u'#' + QString::number(lines.size()) + QStringLiteral("   ") +
                     QString::fromStdString(name.empty() ? std::string("??") : name) +
                     QStringLiteral(" (") + location + u')';
    }
    return lines.join(u'\n');
}

}  // namespace tavrel
