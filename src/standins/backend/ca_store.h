#pragma once

// Certificates for loopback HTTPS servers (OpenSSL's C API): EC keys, certificates signed by
// a CA or by themselves, PEM text, and a CA kept in a folder so that it is made only once.
// The backend stand-in and the tests' loopback backend both use it.

#include <memory>
#include <optional>
#include <string>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace tavrel::standin {

struct KeyFree {
    void operator()(EVP_PKEY* k) const;
};
struct CertFree {
    void operator()(X509* x) const;
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// The loopback names a local server's leaf is issued for.
inline constexpr const char* kLoopbackNames = "IP:127.0.0.1,DNS:localhost";

struct CertSpec {
    const char* organisation = "Loopback";
    const char* commonName = "127.0.0.1";
    bool ca = false;
    long notBeforeSeconds = -3600;  // relative to now
    long notAfterSeconds = 86400;
    const char* subjectAltName = nullptr;  // e.g. kLoopbackNames
};

// A P-256 key. Throws std::runtime_error when OpenSSL fails (so do the others).
Key makeKey();
// Signed by `issuer` with `issuerKey`, or by itself when there is no issuer.
Cert makeCert(EVP_PKEY* key, const CertSpec& spec, X509* issuer, EVP_PKEY* issuerKey);

std::string pemOf(X509* cert);
std::string pemOf(EVP_PKEY* key);
// Nothing when the text holds no certificate (or key) in PEM form.
Cert certFromPem(const std::string& pem);
Key keyFromPem(const std::string& pem);

// A CA kept in `folder` as "ca.pem" and "ca.key": read when both are there and the CA is
// still valid for a while, else made anew (the key readable by its owner only).
class StoredCa {
public:
    // Throws std::runtime_error when the folder cannot be written or OpenSSL fails.
    static StoredCa openOrCreate(const std::string& folder, const char* organisation);

    const std::string& pem() const { return _pem; }
    bool madeNow() const { return _madeNow; }
    // A fresh leaf for the loopback names, valid for `days`.
    std::pair<Cert, Key> issueLoopbackLeaf(int days) const;

private:
    Key _key;
    Cert _cert;
    std::string _pem;
    std::string _organisation;
    bool _madeNow = false;
};

}  // namespace tavrel::standin
