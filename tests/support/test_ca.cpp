/*
 * Makes one CA key and certificate, writes the CA's PEM into a fresh temporary folder, and issues
 * one leaf certificate per Leaf value, all held in the Impl for the object's life. Tests reach
 * them as raw pointers and build client settings from the stored PEM text. shared() gives one
 * instance that is never destroyed, so its folder is left to the temp reaper.
 */
#include "support/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QByteArray>
#include <QSslCertificate>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "standins/backend/ca_store.h"
#include "support/temp_reaper.h"

namespace tavrel::test {

namespace {

using standin::Cert;
using standin::CertSpec;
using standin::Key;
using standin::makeCert;
using standin::makeKey;
using standin::pemOf;

// Any failed step throws, naming the step, so the constructor never returns a partly built
// authority.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("TestCa: ") + what + " failed");
}

CertSpec spec(const char* commonName, bool ca, long notBefore, long notAfter,
              const char* altNames = nullptr) {
    CertSpec s;
    s.organisation = "Loopback test";
    s.commonName = commonName;
    s.ca = ca;
    s.notBeforeSeconds = notBefore;
    s.notAfterSeconds = notAfter;
    s.subjectAltName = altNames;
    return s;
}

constexpr const char* kLocalNames = standin::kLoopbackNames;

}  // namespace

struct TestCa::Impl {
    std::filesystem::path folder;
    Key caKey;
    Cert caCert;
    std::string caPem;
    // These arrays are indexed by the Leaf value, so they need one slot for each Leaf value.
    std::array<Key, 4> leafKeys;
    std::array<Cert, 4> leafCerts;
};

const TestCa& TestCa::shared() {
    // The instance is created with new and never deleted, so it outlives every test and the
    // destructor never runs for it.
    static const auto* ca = new TestCa();  // lives for the test program
    return *ca;
}

TestCa::TestCa() : _impl(std::make_unique<Impl>()) {
    std::string templ = (std::filesystem::temp_directory_path() / "tavrel-test-ca-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so templ then names the created folder.
    check(::mkdtemp(templ.data()) != nullptr, "mkdtemp");
    _impl->folder = templ;
    // The shared CA is never destroyed: its folder goes when the program ends.
    removeWhenProcessEnds(templ);

    _impl->caKey = makeKey();
    _impl->caCert = makeCert(_impl->caKey.get(), spec("Loopback Test CA", true, -3600, 7 * 86400),
                             nullptr, nullptr);
    _impl->caPem = pemOf(_impl->caCert.get());
    std::ofstream(_impl->folder / "ca.pem") << _impl->caPem;

    // With no issuer and no issuer key, the leaf signs itself; otherwise the CA signs it.
    const auto leaf = [&](Leaf which, const CertSpec& leafSpec, bool selfSigned) {
        const auto i = static_cast<std::size_t>(which);
        _impl->leafKeys[i] = makeKey();
        _impl->leafCerts[i] = selfSigned
                                  ? makeCert(_impl->leafKeys[i].get(), leafSpec, nullptr, nullptr)
                                  : makeCert(_impl->leafKeys[i].get(), leafSpec,
                                             _impl->caCert.get(), _impl->caKey.get());
    };
    leaf(Leaf::trusted, spec("127.0.0.1", false, -3600, 86400, kLocalNames), false);
    leaf(Leaf::selfSigned, spec("127.0.0.1", false, -3600, 86400, kLocalNames), true);
    // Valid from two days ago until one day ago, so it has already expired.
    leaf(Leaf::expired, spec("127.0.0.1", false, -2 * 86400, -86400, kLocalNames), false);
    leaf(Leaf::otherName, spec("other.invalid", false, -3600, 86400, "DNS:other.invalid"), false);
}

TestCa::~TestCa() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(_impl->folder, ec);
}

QSslConfiguration TestCa::clientTls() const {
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    // setCaCertificates replaces the default roots, so only this CA is trusted.
    c.setCaCertificates(
        QSslCertificate::fromData(QByteArray::fromStdString(_impl->caPem), QSsl::Pem));
    c.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return c;
}

const std::string& TestCa::caPem() const { return _impl->caPem; }
std::string TestCa::caPemPath() const { return (_impl->folder / "ca.pem").string(); }
X509* TestCa::leafCertificate(Leaf leaf) const {
    return _impl->leafCerts[static_cast<std::size_t>(leaf)].get();
}
EVP_PKEY* TestCa::leafKey(Leaf leaf) const {
    return _impl->leafKeys[static_cast<std::size_t>(leaf)].get();
}

}  // namespace tavrel::test
