#pragma once

// Client TLS settings as the app builds them (peer verification, the system's roots and the
// PEM files of the machine's certs/ folder), read now for the current test machine: the
// app's own copy is read once per process, for the first machine only.

#include <QByteArray>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <string>

#include "platform/seam/trust_roots.h"

namespace tavrel::test {

inline QSslConfiguration machineTls() {
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setPeerVerifyMode(QSslSocket::VerifyPeer);
    for (const std::string& pem : platform::machineTrustedRootsPem())
        c.addCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(pem), QSsl::Pem));
    return c;
}

}  // namespace tavrel::test
