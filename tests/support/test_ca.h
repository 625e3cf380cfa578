#pragma once

// A certificate authority made at test time (OpenSSL's C API) in a temporary folder: the CA
// and server leaves for the loopback backend, and the client TLS settings that trust only it.

#include <QSslConfiguration>
#include <memory>
#include <string>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace tavrel::test {

class TestCa {
public:
    enum class Leaf {
        trusted,     // issued by the CA for IP 127.0.0.1 and DNS localhost
        selfSigned,  // for 127.0.0.1 and localhost, but signed by itself
        expired,     // issued by the CA, valid until yesterday
        otherName,   // issued by the CA for another host only
    };

    // One CA for the whole test program, made at first use.
    static const TestCa& shared();

    TestCa();
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    // Client settings whose CA list holds only this CA, with peer verification.
    QSslConfiguration clientTls() const;

    const std::string& caPem() const;
    // The CA's PEM file in the temporary folder.
    std::string caPemPath() const;

    // The leaf's certificate and key, owned by the CA object.
    X509* leafCertificate(Leaf leaf) const;
    EVP_PKEY* leafKey(Leaf leaf) const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace tavrel::test
