#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace tavrel {

// A shown text: fixed, or read from a provider (normally over S) again after every load of
// the messages, so a language change re-texts the control in place.
class TextSource : public QObject {
    Q_OBJECT
public:
    using Provider = std::function<QString()>;

    explicit TextSource(QObject* parent);

    void setText(const QString& text);
    void setProvider(Provider provider);
    const QString& text() const { return _text; }

signals:
    void textChanged();

private:
    void reread();
    QString _text;
    Provider _provider;
};

}  // namespace tavrel
