#include "ui/app_root.h"

#include <QEvent>
#include <QLocale>
#include <QVBoxLayout>

#include "edition/dimension.h"
#include "generated/l10n.h"
#include "manager/locale/language_region_repo.h"
#include "manager/locale/string_locale.h"
#include "ui/page/lite/lite_app.h"
#include "ui/router/tavrel_router.h"

namespace tavrel {

namespace {
std::function<void(const char*)>& buildObserver() {
    static std::function<void(const char*)> observer;
    return observer;
}
void observe(const char* step) {
    if (buildObserver()) buildObserver()(step);
}
}  // namespace

void AppRoot::setBuildObserverForTesting(std::function<void(const char*)> observer) {
    buildObserver() = std::move(observer);
}

AppRoot::AppRoot(StringLocale& stringLocale, QWidget* parent)
    : QWidget(parent), _stringLocale(stringLocale) {
    setObjectName(QStringLiteral("AppRoot"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&_stringLocale, &StringLocale::changed, this, &AppRoot::rebuild);
    rebuild();
}

AppLocale AppRoot::resolveLocale(const std::optional<AppLocale>& preferred) {
    return LanguageRegionRepo::getInstance().refreshAndResoluteLocale(preferred);
}

bool AppRoot::event(QEvent* e) {
    if (e->type() == QEvent::LocaleChange) rebuild();
    return QWidget::event(e);
}

void AppRoot::rebuild() {
    ++_builds;
    // The toolkit's preferred locale: the chosen one, else the system's.
    std::optional<AppLocale> preferred = _stringLocale.locale();
    if (!preferred) {
        preferred = LanguageRegionRepo::_localeFromString(LanguageRegionRepo::platformLocaleText());
    }
    observe("callback");
    S::load(resolveLocale(preferred));

    observe("builder");
    if (!_stringLocale.locale()) {
        // Automatic choice: the app locale follows the platform's locale text.
        (void)LanguageRegionRepo::getInstance().refreshAndResoluteLocale(std::nullopt);
    }
    // Later builds keep the content: its texts were re-read when the messages loaded, so
    // fields, scroll positions and view models stay.
    if (_content) return;
    _content = buildContent();
    layout()->addWidget(_content);
}

QWidget* AppRoot::buildContent() {
    // The router exists in both editions; the Lite edition shows its own root instead.
    auto& router = TavrelRouterConfig::getConfig();
    if (!Dimension::getInstance().isFullEdition()) return new LiteApp(this);
    return router.buildContent(this);
}

}  // namespace tavrel
