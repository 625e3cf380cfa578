#pragma once

// The error type every HTTP request of the app ends with when no usable answer arrived, shared
// by the transport and the clients above it.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <exception>
#include <stdexcept>

namespace tavrel::net {

// What stopped a request before a usable answer arrived.
enum class TransportErrorKind {
    connectTimeout,   // no request on the wire within the connect time (TCP and TLS included)
    receiveTimeout,   // the answer stalled for longer than the receive time
    badResponse,      // a status outside 200-299, or a body that cannot be read as declared
    badCertificate,   // the TLS handshake failed (an untrusted, expired or misnamed certificate)
    connectionError,  // refused, reset, closed early, host not found
    cancel,           // the request was aborted from outside
    other,            // anything else, errors raised by interceptors among them
    deadline,         // the whole request took longer than its deadline, or came too slowly
};

// The value's name ("connectTimeout").
QString transportErrorKindName(TransportErrorKind kind);

// The one error type of the HTTP client.
class TransportError : public std::runtime_error {
public:
    TransportError(TransportErrorKind kind, QString message, int httpStatus = 0);

    TransportErrorKind kind() const { return _kind; }
    // The answer's status when a status outside 200-299 ended the request, else 0.
    int httpStatus() const { return _httpStatus; }
    const QString& message() const { return _message; }
    // "TransportError(receiveTimeout): no data for 10000 ms"
    QString toString() const;

private:
    TransportErrorKind _kind;
    QString _message;
    int _httpStatus = 0;
};

// The text of a caught failure for a log line: a TransportError's toString(), another
// exception's what(), or "unknown error".
QString errorText(const std::exception_ptr& error);

// Header fields in the order they came or go, names as written.
using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

}  // namespace tavrel::net
