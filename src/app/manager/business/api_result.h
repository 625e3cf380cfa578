#pragma once

// The outcome of one backend call: a success with the operation's payload or one of four
// failure kinds. A call never fails with an exception; callers branch on the kind.

#include <QString>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include "facility/net/http_client.h"

namespace tavrel {

// Fields every failure kind carries.
struct Failure {
    std::optional<std::int64_t> errorCode;
    std::optional<QString> errorMessage;
};

template <typename T>
struct Success {
    std::optional<T> payload;
};

// The envelope head's "ret" was not 0.
struct ServerFailure : Failure {};

// The head was fine, the body's "ret" missing or not 0; the body's payload still comes along.
template <typename T>
struct BusinessFailure : Failure {
    std::optional<T> payload;
};

// The HTTP client reported a transport error.
struct TransportFailure : Failure {
    net::TransportErrorKind errorType = net::TransportErrorKind::other;
    std::optional<net::TransportError> error;
    QString stackTrace;
};

// Any other error on the way (an unreadable answer, say).
struct UnknownFailure : Failure {
    std::exception_ptr error;
    QString errorText;
};

namespace detail {
inline QString optionalText(const std::optional<std::int64_t>& v) {
    return v ? QString::number(*v) : QStringLiteral("null");
}
inline QString optionalText(const std::optional<QString>& v) {
    return v ? *v : QStringLiteral("null");
}
inline QString failureText(const char* kind, const Failure& f) {
    return QString::fromUtf8(kind) + QStringLiteral(" errorCode = ") + optionalText(f.errorCode) +
           QStringLiteral(", errorMessage = ") + optionalText(f.errorMessage);
}
}  // namespace detail

template <typename T>
class ApiResult {
public:
    using Kind = std::variant<Success<T>, ServerFailure, BusinessFailure<T>, TransportFailure,
                              UnknownFailure>;

    ApiResult(Kind kind) : _kind(std::move(kind)) {}
    ApiResult(Success<T> s) : _kind(std::move(s)) {}
    ApiResult(ServerFailure f) : _kind(std::move(f)) {}
    ApiResult(BusinessFailure<T> f) : _kind(std::move(f)) {}
    ApiResult(TransportFailure f) : _kind(std::move(f)) {}
    ApiResult(UnknownFailure f) : _kind(std::move(f)) {}

    const Kind& kind() const { return _kind; }

    bool isSuccess() const { return std::holds_alternative<Success<T>>(_kind); }
    bool isFailure() const { return !isSuccess(); }
    bool isServerFailure() const { return std::holds_alternative<ServerFailure>(_kind); }
    bool isBusinessFailure() const { return std::holds_alternative<BusinessFailure<T>>(_kind); }
    bool isTransportFailure() const { return std::holds_alternative<TransportFailure>(_kind); }
    bool isUnknownFailure() const { return std::holds_alternative<UnknownFailure>(_kind); }

    // The payload of a Success or BusinessFailure; nullopt for every other kind.
    std::optional<T> payload() const {
        if (const auto* s = std::get_if<Success<T>>(&_kind)) return s->payload;
        if (const auto* b = std::get_if<BusinessFailure<T>>(&_kind)) return b->payload;
        return std::nullopt;
    }
    // The failure fields; nullptr for a Success.
    const Failure* failure() const {
        return std::visit(
            [](const auto& k) -> const Failure* {
                if constexpr (std::is_base_of_v<Failure, std::decay_t<decltype(k)>>) return &k;
                return nullptr;
            },
            _kind);
    }

    // The same kind with the same fields for payload type U. A payload that cannot become a
    // U is an error (std::logic_error).
    template <typename U>
    ApiResult<U> caseTo() const {
        const auto convert = [](const std::optional<T>& p) -> std::optional<U> {
            if (!p) return std::nullopt;
            if constexpr (std::is_convertible_v<const T&, U>) {
                return U(*p);
            } else {
                throw std::logic_error("caseTo: the payload is not of the requested type");
            }
        };
        return std::visit(
            [&](const auto& k) -> ApiResult<U> {
                using K = std::decay_t<decltype(k)>;
                if constexpr (std::is_same_v<K, Success<T>>) {
                    return Success<U>{convert(k.payload)};
                } else if constexpr (std::is_same_v<K, BusinessFailure<T>>) {
                    BusinessFailure<U> b;
                    static_cast<Failure&>(b) = k;
                    b.payload = convert(k.payload);
                    return b;
                } else {
                    return k;
                }
            },
            _kind);
    }

    // The text form of the kind, as warning lines print it.
    template <typename PayloadText>
    QString toString(PayloadText payloadText) const {
        return std::visit(
            [&](const auto& k) -> QString {
                using K = std::decay_t<decltype(k)>;
                if constexpr (std::is_same_v<K, Success<T>>) {
                    return QStringLiteral("Success ") +
                           (k.payload ? payloadText(*k.payload) : QStringLiteral("null"));
                } else if constexpr (std::is_same_v<K, ServerFailure>) {
                    return detail::failureText("ServerFailure", k);
                } else if constexpr (std::is_same_v<K, BusinessFailure<T>>) {
                    return detail::failureText("BusinessFailure", k);
                } else if constexpr (std::is_same_v<K, TransportFailure>) {
                    return detail::failureText("TransportFailure", k) +
                           QStringLiteral(", errorType = ") +
                           net::transportErrorKindName(k.errorType) + QStringLiteral(", error ") +
                           (k.error ? k.error->toString() : QStringLiteral("null")) +
                           QStringLiteral(", stackTrace ") + k.stackTrace;
                } else {
                    return QStringLiteral("UnknownFailure ") + k.errorText;
                }
            },
            _kind);
    }
    QString toString() const {
        return toString([](const T& p) { return payloadTextOf(p); });
    }

private:
    template <typename P>
    static QString payloadTextOf(const P& p) {
        if constexpr (requires { payloadText(p); }) {
            return payloadText(p);
        } else if constexpr (requires { p.toString(); }) {
            return p.toString();
        } else {
            return QStringLiteral("payload");
        }
    }

    Kind _kind;
};

}  // namespace tavrel
