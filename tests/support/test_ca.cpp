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

namespace tavrel::test {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* x) const { X509_free(x); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("TestCa: ") + what + " failed");
}

Key makeKey() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

void addExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

struct CertSpec {
    const char* commonName;
    bool ca = false;
    long notBeforeSeconds = -3600;
    long notAfterSeconds = 86400;
    const char* subjectAltName = nullptr;
};

// Signed by `issuer` with `issuerKey`, or by itself when there is no issuer.
Cert makeCert(EVP_PKEY* key, const CertSpec& spec, X509* issuer, EVP_PKEY* issuerKey) {
    static long serial = 1;
    Cert cert(X509_new());
    check(cert != nullptr, "X509_new");
    X509* x = cert.get();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    X509_gmtime_adj(X509_getm_notBefore(x), spec.notBeforeSeconds);
    X509_gmtime_adj(X509_getm_notAfter(x), spec.notAfterSeconds);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Loopback test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(spec.commonName), -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
    addExtension(x, &ctx, NID_basic_constraints,
                 spec.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    addExtension(x, &ctx, NID_key_usage,
                 spec.ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    addExtension(x, &ctx, NID_subject_key_identifier, "hash");
    addExtension(x, &ctx, NID_authority_key_identifier, "keyid:always");
    if (!spec.ca) addExtension(x, &ctx, NID_ext_key_usage, "serverAuth");
    if (spec.subjectAltName) addExtension(x, &ctx, NID_subject_alt_name, spec.subjectAltName);
    check(X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

std::string pemOf(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return pem;
}

constexpr const char* kLocalNames = "IP:127.0.0.1,DNS:localhost";

}  // namespace

struct TestCa::Impl {
    std::filesystem::path folder;
    Key caKey;
    Cert caCert;
    std::string caPem;
    std::array<Key, 4> leafKeys;
    std::array<Cert, 4> leafCerts;
};

const TestCa& TestCa::shared() {
    static const auto* ca = new TestCa();  // lives for the test program
    return *ca;
}

TestCa::TestCa() : _impl(std::make_unique<Impl>()) {
    std::string templ = (std::filesystem::temp_directory_path() / "tavrel-test-ca-XXXXXX").string();
    check(::mkdtemp(templ.data()) != nullptr, "mkdtemp");
    _impl->folder = templ;

    _impl->caKey = makeKey();
    _impl->caCert = makeCert(_impl->caKey.get(), {"Loopback Test CA", true, -3600, 7 * 86400},
                             nullptr, nullptr);
    _impl->caPem = pemOf(_impl->caCert.get());
    std::ofstream(_impl->folder / "ca.pem") << _impl->caPem;

    const auto leaf = [&](Leaf which, const CertSpec& spec, bool selfSigned) {
        const auto i = static_cast<std::size_t>(which);
        _impl->leafKeys[i] = makeKey();
        _impl->leafCerts[i] =
            selfSigned
                ? makeCert(_impl->leafKeys[i].get(), spec, nullptr, nullptr)
                : makeCert(_impl->leafKeys[i].get(), spec, _impl->caCert.get(), _impl->caKey.get());
    };
    leaf(Leaf::trusted, {"127.0.0.1", false, -3600, 86400, kLocalNames}, false);
    leaf(Leaf::selfSigned, {"127.0.0.1", false, -3600, 86400, kLocalNames}, true);
    leaf(Leaf::expired, {"127.0.0.1", false, -2 * 86400, -86400, kLocalNames}, false);
    leaf(Leaf::otherName, {"other.invalid", false, -3600, 86400, "DNS:other.invalid"}, false);
}

TestCa::~TestCa() {
    std::error_code ec;
    std::filesystem::remove_all(_impl->folder, ec);
}

QSslConfiguration TestCa::clientTls() const {
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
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
