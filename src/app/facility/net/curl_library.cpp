/*
 * Loads libcurl and then libssl at run time from ordered name lists, resolves the functions the
 * transport calls into a CurlLibrary table, and runs libcurl's global set-up. Any failure is
 * recorded in the table's failure text rather than thrown. A library that loads stays loaded even
 * when a later step fails. shared() does this once per process and gives every caller the same
 * table, including a failed one.
 */
#include "facility/net/curl_library.h"

#include <QLibrary>
#include <mutex>
#include <type_traits>

namespace tavrel::net {

namespace {

#ifdef Q_OS_WIN
// On Windows the x64-named DLL is tried before the plain name.
const QStringList kCurlNames{QStringLiteral("libcurl-x64.dll"), QStringLiteral("libcurl.dll")};
const QStringList kSslNames{QStringLiteral("libssl-3-x64.dll")};
#else
const QStringList kCurlNames{QStringLiteral("libcurl.so.4")};
const QStringList kSslNames{QStringLiteral("libssl.so.3")};
#endif

// The first of `names` that loads, or null with the reasons in `why`. Never unloaded.
QLibrary* loadFirst(const QStringList& names, QString& why) {
    QStringList reasons;
    for (const QString& name : names) {
        // The QLibrary of the file that loads is never deleted; each one that fails to load is.
        auto* file = new QLibrary(name);
        if (file->load()) return file;
        reasons << file->errorString();
        delete file;
    }
    // When two names both fail, why reads "first reason; second reason".
    why = names.isEmpty() ? QStringLiteral("no file name to load")
                          : reasons.join(QStringLiteral("; "));
    return nullptr;
}

}  // namespace

CurlLibraryNames CurlLibraryNames::platform() { return {kCurlNames, kSslNames}; }

CurlLibrary CurlLibrary::load(const CurlLibraryNames& names) {
    CurlLibrary l;
    QString why;
    QLibrary* curl = loadFirst(names.curl, why);
    if (!curl) {
        l.failure = QStringLiteral("libcurl could not be loaded: ") + why;
        return l;
    }
    // libssl is tried only after libcurl has loaded. The same why string is reused, so here it
    // holds only libssl's reasons.
    QLibrary* ssl = loadFirst(names.ssl, why);
    if (!ssl) {
        l.failure = QStringLiteral("libcurl could not be loaded: libssl: ") + why;
        return l;
    }
    QStringList missing;
    // decltype(fn) is a reference to the member's pointer type, and removing the reference gives
    // the type to cast to. Missing symbols are collected instead of returned at once, so the
    // failure text names every one of them.
    const auto get = [&](QLibrary* file, auto& fn, const char* symbol) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(file->resolve(symbol));
        if (!fn) missing << QString::fromLatin1(symbol);
    };
    get(curl, l.globalInit, "curl_global_init");
    get(curl, l.easyInit, "curl_easy_init");
    get(curl, l.easyCleanup, "curl_easy_cleanup");
    get(curl, l.easySetopt, "curl_easy_setopt");
    get(curl, l.easyGetinfo, "curl_easy_getinfo");
    get(curl, l.easyPause, "curl_easy_pause");
    get(curl, l.easyStrerror, "curl_easy_strerror");
    get(curl, l.multiInit, "curl_multi_init");
    get(curl, l.multiCleanup, "curl_multi_cleanup");
    get(curl, l.multiAddHandle, "curl_multi_add_handle");
    get(curl, l.multiRemoveHandle, "curl_multi_remove_handle");
    get(curl, l.multiPerform, "curl_multi_perform");
    get(curl, l.multiInfoRead, "curl_multi_info_read");
    get(curl, l.multiPoll, "curl_multi_poll");
    get(curl, l.multiWakeup, "curl_multi_wakeup");
    get(curl, l.shareInit, "curl_share_init");
    get(curl, l.shareSetopt, "curl_share_setopt");
    get(curl, l.shareCleanup, "curl_share_cleanup");
    get(curl, l.slistAppend, "curl_slist_append");
    get(curl, l.slistFreeAll, "curl_slist_free_all");
    get(ssl, l.sslGetSslCtx, "SSL_get_SSL_CTX");
    get(ssl, l.sslCtxSetInfoCallback, "SSL_CTX_set_info_callback");
    get(ssl, l.sslCtxSetExData, "SSL_CTX_set_ex_data");
    get(ssl, l.sslCtxGetExData, "SSL_CTX_get_ex_data");
    if (!missing.isEmpty()) {
        l.failure = QStringLiteral("libcurl could not be loaded: functions not found: ") +
                    missing.join(QStringLiteral(", "));
        return l;
    }
    // Global set-up runs only when every symbol resolved, so easyStrerror is available to describe
    // its failure. On that failure the pointers stay filled, but ok() is false.
    const CURLcode init = l.globalInit(CURL_GLOBAL_DEFAULT);
    if (init != CURLE_OK)
        l.failure = QStringLiteral("libcurl could not be loaded: its set-up failed: ") +
                    QString::fromUtf8(l.easyStrerror(init));
    return l;
}

const CurlLibrary& CurlLibrary::shared() {
    // Never destroyed: the process's transport ends with the static objects, and its worker
    // may still call through the table while they end.
    static std::once_flag once;
    static const CurlLibrary* library = nullptr;
    // call_once makes a concurrent first call wait for the single load. A failed load is kept as
    // well, so later calls never retry it.
    std::call_once(once, [] { library = new CurlLibrary(load(CurlLibraryNames::platform())); });
    return *library;
}

}  // namespace tavrel::net
