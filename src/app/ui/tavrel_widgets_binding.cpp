#include "ui/tavrel_widgets_binding.h"

#include <QApplication>

namespace tavrel {

TavrelWidgetsBinding::TavrelWidgetsBinding()
    : _app(qobject_cast<QApplication*>(QCoreApplication::instance())) {}

TavrelWidgetsBinding& TavrelWidgetsBinding::ensureInitialized() {
    static auto* binding = new TavrelWidgetsBinding();  // never destroyed
    return *binding;
}

}  // namespace tavrel
