#pragma once

// The HTTP library (libcurl) and the TLS library it uses (libssl), loaded at run time by the
// transport's worker at its first start rather than with the app: libcurl brings a score of
// libraries with it, whose loading and relocation every start paid for before its first page.
// Only the headers' types and constants are compiled in; every call goes through this table.
// Loaded once and never unloaded.

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <QString>
#include <QStringList>

namespace tavrel::net {

// The file names tried for each library, in order (the first that loads is taken).
struct CurlLibraryNames {
    QStringList curl;
    QStringList ssl;

    // This platform's names.
    static CurlLibraryNames platform();
};

struct CurlLibrary {
    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_easy_init) easyInit = nullptr;
    decltype(&curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&curl_easy_setopt) easySetopt = nullptr;
    decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&curl_easy_pause) easyPause = nullptr;
    decltype(&curl_easy_strerror) easyStrerror = nullptr;
    decltype(&curl_multi_init) multiInit = nullptr;
    decltype(&curl_multi_cleanup) multiCleanup = nullptr;
    decltype(&curl_multi_add_handle) multiAddHandle = nullptr;
    decltype(&curl_multi_remove_handle) multiRemoveHandle = nullptr;
    decltype(&curl_multi_perform) multiPerform = nullptr;
    decltype(&curl_multi_info_read) multiInfoRead = nullptr;
    decltype(&curl_multi_poll) multiPoll = nullptr;
    decltype(&curl_multi_wakeup) multiWakeup = nullptr;
    decltype(&curl_share_init) shareInit = nullptr;
    decltype(&curl_share_setopt) shareSetopt = nullptr;
    decltype(&curl_share_cleanup) shareCleanup = nullptr;
    decltype(&curl_slist_append) slistAppend = nullptr;
    decltype(&curl_slist_free_all) slistFreeAll = nullptr;

    decltype(&SSL_get_SSL_CTX) sslGetSslCtx = nullptr;
    decltype(&SSL_CTX_set_info_callback) sslCtxSetInfoCallback = nullptr;
    // SSL_CTX_set_app_data and SSL_CTX_get_app_data are macros over these, with index 0.
    decltype(&SSL_CTX_set_ex_data) sslCtxSetExData = nullptr;
    decltype(&SSL_CTX_get_ex_data) sslCtxGetExData = nullptr;

    // Why the libraries cannot be used ("libcurl could not be loaded: ..."); empty when every
    // function was found and the library's global set-up succeeded.
    QString failure;

    bool ok() const { return failure.isEmpty(); }

    // Loads the libraries of `names` and runs libcurl's global set-up. Each call loads anew
    // (the libraries stay loaded); the app uses `shared`.
    static CurlLibrary load(const CurlLibraryNames& names);
    // The platform's libraries, loaded at the first call (from any thread, once).
    static const CurlLibrary& shared();
};

}  // namespace tavrel::net
