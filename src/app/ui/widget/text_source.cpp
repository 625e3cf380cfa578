/*
 * Holds one shown string, either fixed or computed by a provider that is called again after every
 * locale load; textChanged is emitted only when the string really changes.
 */
#include "ui/widget/text_source.h"

#include "generated/l10n.h"

namespace tavrel {

TextSource::TextSource(QObject* parent) : QObject(parent) {
    connect(&S::notifier(), &intl::LocalizationNotifier::localeLoaded, this, [this] { reread(); });
}

void TextSource::setText(const QString& text) {
    // A fixed text drops the provider, so a later locale load cannot overwrite it.
    _provider = nullptr;
    if (text == _text) return;
    _text = text;
    emit textChanged();
}

void TextSource::setProvider(Provider provider) {
    _provider = std::move(provider);
    reread();
}

void TextSource::reread() {
    if (!_provider) return;
    QString next = _provider();
    if (next == _text) return;
    _text = std::move(next);
    emit textChanged();
}

}  // namespace tavrel
