#include "ui/theme/app_fonts.h"

#include <QFont>

namespace tavrel {

void registerAppFonts() {
    QFont::insertSubstitution(QStringLiteral("NotoSansSC-Regular"),
                              QStringLiteral("Noto Sans CJK SC"));
    QFont::insertSubstitution(QStringLiteral("BarlowCondensed-Bold"),
                              QStringLiteral("Roboto Condensed"));
}

}  // namespace tavrel
