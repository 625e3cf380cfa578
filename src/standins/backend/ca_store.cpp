/*
 * Makes P-256 keys and X.509 certificates through OpenSSL's C API, turns them to and from PEM
 * text, and keeps a CA in a folder. makeCert builds every certificate, the CA and the leaves
 * alike: with a null issuer the certificate signs itself, otherwise the issuer's key signs it
 * under the issuer's name. StoredCa::openOrCreate reads ca.pem and ca.key, or makes and writes a
 * fresh CA when they are missing, mismatched or near expiry. issueLoopbackLeaf then signs a new
 * key for the loopback names with that CA. Failures on the making side go through check and become
 * std::runtime_error, while the PEM readers return an empty pointer instead.
 */
#include "standins/backend/ca_store.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace tavrel::standin {

void KeyFree::operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
void CertFree::operator()(X509* x) const { X509_free(x); }

namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("certificate: ") + what + " failed");
}

void addExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Serials differ between runs too: a client that cached an earlier leaf of the same CA must
// not see two certificates with one serial.
long nextSerial() {
    // Seeded once per process from random_device: 30 random bits shifted left by 8, so each run
    // starts at a different multiple of 256 and each call adds one. The atomic keeps concurrent
    // calls from getting the same serial.
    static std::atomic<long> serial = [] {
        std::random_device rd;
        return static_cast<long>(rd() & 0x3fffffff) << 8;
    }();
    return ++serial;
}

std::string readText(const std::filesystem::path& p) {
    // A missing or unreadable file gives an empty string, which the PEM readers turn into an empty
    // pointer.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const std::filesystem::path& p, const std::string& text, bool secret) {
    // Written to "<name>.tmp" and renamed over the target after the inner scope has closed the
    // stream, so a reader sees either the old file or the whole new one. For a secret, the mode is
    // narrowed to 0600 after the file is opened but before any text goes in.
    const std::filesystem::path tmp = p.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (secret) ::chmod(tmp.c_str(), 0600);
        out << text;
        check(static_cast<bool>(out.flush()), "writing the CA");
    }
    std::filesystem::rename(tmp, p);
}

}  // namespace

Key makeKey() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

Cert makeCert(EVP_PKEY* key, const CertSpec& spec, X509* issuer, EVP_PKEY* issuerKey) {
    Cert cert(X509_new());
    check(cert != nullptr, "X509_new");
    X509* x = cert.get();
    // The value 2 means X.509 version 3, which the extensions below need.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), nextSerial());
    X509_gmtime_adj(X509_getm_notBefore(x), spec.notBeforeSeconds);
    X509_gmtime_adj(X509_getm_notAfter(x), spec.notAfterSeconds);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(spec.organisation), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(spec.commonName), -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // With no issuer, the certificate is its own issuer in the context. The subject key identifier
    // is added before the authority key identifier because "keyid:always" copies the issuer's
    // subject key identifier, which for a self-signed certificate is the one just added.
    X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
    addExtension(x, &ctx, NID_basic_constraints,
                 spec.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    addExtension(x, &ctx, NID_key_usage,
                 spec.ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    addExtension(x, &ctx, NID_subject_key_identifier, "hash");
    addExtension(x, &ctx, NID_authority_key_identifier, "keyid:always");
    if (!spec.ca) addExtension(x, &ctx, NID_ext_key_usage, "serverAuth");
    if (spec.subjectAltName) addExtension(x, &ctx, NID_subject_alt_name, spec.subjectAltName);
    // Signed with SHA-256, using the issuer's key, or the certificate's own key when there is no
    // issuer.
    check(X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

namespace {
template <class Write>
std::string bioText(Write write) {
    // The text is copied out of the memory BIO before the BIO is freed, and the writer's result is
    // checked only after the free, so a failed write does not leak the BIO.
    BIO* bio = BIO_new(BIO_s_mem());
    check(bio != nullptr, "BIO_new");
    const bool ok = write(bio);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    check(ok, "PEM writing");
    return text;
}
}  // namespace

std::string pemOf(X509* cert) {
    return bioText([cert](BIO* b) { return PEM_write_bio_X509(b, cert) == 1; });
}

std::string pemOf(EVP_PKEY* key) {
    return bioText([key](BIO* b) {
        return PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
}

Cert certFromPem(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return Cert();
    Cert c(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return c;
}

Key keyFromPem(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return Key();
    Key k(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return k;
}

StoredCa StoredCa::openOrCreate(const std::string& folder, const char* organisation) {
    namespace fs = std::filesystem;
    StoredCa ca;
    ca._organisation = organisation;
    const fs::path dir(folder);
    std::error_code ec;
    fs::create_directories(dir, ec);
    check(!ec, "making the CA folder");
    ca._cert = certFromPem(readText(dir / "ca.pem"));
    ca._key = keyFromPem(readText(dir / "ca.key"));
    // Kept only while it matches its key and stays valid for at least a month.
    std::time_t soon = std::time(nullptr) + 30L * 86400;
    // A missing file, a key that does not belong to the certificate, or a notAfter earlier than
    // now plus 30 days sends it down the remaking path.
    const bool usable = ca._cert && ca._key &&
                        X509_check_private_key(ca._cert.get(), ca._key.get()) == 1 &&
                        X509_cmp_time(X509_get0_notAfter(ca._cert.get()), &soon) > 0;
    if (!usable) {
        // A new key and a self-signed CA valid for ten years; the default notBefore starts it an
        // hour back. The key file is written before the certificate file.
        ca._key = makeKey();
        CertSpec spec;
        spec.organisation = organisation;
        spec.commonName = "Local backend stand-in CA";
        spec.ca = true;
        spec.notAfterSeconds = 10L * 365 * 86400;
        ca._cert = makeCert(ca._key.get(), spec, nullptr, nullptr);
        writeText(dir / "ca.key", pemOf(ca._key.get()), true);
        writeText(dir / "ca.pem", pemOf(ca._cert.get()), false);
        ca._madeNow = true;
    }
    ca._pem = pemOf(ca._cert.get());
    return ca;
}

std::pair<Cert, Key> StoredCa::issueLoopbackLeaf(int days) const {
    Key key = makeKey();
    CertSpec spec;
    spec.organisation = _organisation.c_str();
    spec.commonName = "127.0.0.1";
    // Cast before multiplying so a large count does not overflow int; 30 days, for example, gives
    // 2592000 seconds.
    spec.notAfterSeconds = static_cast<long>(days) * 86400;
    spec.subjectAltName = kLoopbackNames;
    Cert cert = makeCert(key.get(), spec, _cert.get(), _key.get());
    return {std::move(cert), std::move(key)};
}

}  // namespace tavrel::standin
