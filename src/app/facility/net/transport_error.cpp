/*
 * Gives TransportError its readable forms: a name for each kind, the exception text built from the
 * message, and a log text for any caught failure.
 */
#include "facility/net/transport_error.h"

namespace tavrel::net {

// A value outside the listed kinds, as from a cast, skips the switch and reads as "other".
QString transportErrorKindName(TransportErrorKind kind) {
    switch (kind) {
    case TransportErrorKind::connectTimeout:
        return QStringLiteral("connectTimeout");
    case TransportErrorKind::receiveTimeout:
        return QStringLiteral("receiveTimeout");
    case TransportErrorKind::badResponse:
        return QStringLiteral("badResponse");
    case TransportErrorKind::badCertificate:
        return QStringLiteral("badCertificate");
    case TransportErrorKind::connectionError:
        return QStringLiteral("connectionError");
    case TransportErrorKind::cancel:
        return QStringLiteral("cancel");
    case TransportErrorKind::other:
        return QStringLiteral("other");
    case TransportErrorKind::deadline:
        return QStringLiteral("deadline");
    }
    return QStringLiteral("other");
}

// The base is built first, so what() gets the message's UTF-8 copy before the message is moved
// into _message.
TransportError::TransportError(TransportErrorKind kind, QString message, int httpStatus)
    : std::runtime_error(message.toStdString()),
      _kind(kind),
      _message(std::move(message)),
      _httpStatus(httpStatus) {}

QString errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TransportError& e) {
        return e.toString();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString TransportError::toString() const {
    // The HTTP status is not part of the text.
    return QStringLiteral("TransportError(") + transportErrorKindName(_kind) +
           QStringLiteral("): ") + _message;
}

}  // namespace tavrel::net
