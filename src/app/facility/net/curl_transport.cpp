#include "facility/net/curl_transport.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "facility/net/curl_library.h"
#include "platform/seam/trust_roots.h"

namespace tavrel::net {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

QString msText(milliseconds d) { return QString::number(d.count()) + QStringLiteral(" ms"); }

// The libraries of the transport whose worker runs on this thread: the TLS library's info
// callback has nothing else to reach them by.
thread_local const CurlLibrary* workerLibrary = nullptr;

// The most of a redirect's own body read (and dropped) before the next hop.
constexpr curl_off_t kRedirectBodyAtMost = curl_off_t{1} << 20;

}  // namespace

struct TransferControl::State {
    std::mutex lock;
    bool cancelled = false;
    // Set once the transfer is known to the worker.
    std::weak_ptr<CurlTransport::Core> core;
    std::uint64_t id = 0;
};

TransferControl::TransferControl() : _state(std::make_shared<State>()) {}
TransferControl::~TransferControl() = default;

bool TransferControl::cancelled() const {
    std::lock_guard guard(_state->lock);
    return _state->cancelled;
}

// The worker's side: one multi handle, the transfers on it, and the commands other threads
// leave for it.
struct CurlTransport::Core : std::enable_shared_from_this<CurlTransport::Core> {
    struct Transfer {
        std::uint64_t id = 0;
        TransferRequest request;
        TransferCallbacks callbacks;
        std::function<void(TransferResult)> done;
        std::shared_ptr<TransferControl::State> control;
        Core* core = nullptr;

        CURL* easy = nullptr;
        curl_slist* headerList = nullptr;
        char errorText[CURL_ERROR_SIZE] = {};

        AnswerHeadReader heads;
        bool headDelivered = false;
        bool hopIsRedirect = false;  // the head now read leads to another hop
        std::optional<AnswerHead> lastHead;
        std::optional<TransportError> failure;  // set by the callbacks or the timers
        bool stoppedByReader = false;
        std::int64_t bodyBytes = 0;

        Clock::time_point started;
        Clock::time_point lastByte;
        bool onTheWire = false;
        bool paused = false;
        // The server ended its TLS stream with close_notify while this transfer read from it.
        bool closeNotify = false;
        const SSL* ssl = nullptr;
        // The minimum speed's current window.
        Clock::time_point windowStart;
        std::int64_t windowBytes = 0;
    };

    enum class CommandKind { add, cancel, resume };
    struct Command {
        CommandKind kind;
        std::uint64_t id = 0;
        std::unique_ptr<Transfer> transfer;
    };

    // Where the libraries come from; called once, by the worker at its start, so that their
    // loading happens there and not on the thread that made the transport.
    std::function<const CurlLibrary&()> library;
    // Set by the worker before `ready`; null when the libraries could not be loaded.
    const CurlLibrary* lib = nullptr;
    CURLM* multi = nullptr;
    CURLSH* share = nullptr;
    std::thread worker;

    mutable std::mutex lock;
    std::deque<Command> commands;
    bool stopping = false;
    // The multi handle exists: commands are signalled through it. Until then, and for good
    // when the libraries could not be loaded, through `signal`.
    bool ready = false;
    std::condition_variable signal;
    std::uint64_t nextId = 1;
    // Worker only: why the libraries cannot be used, when they cannot.
    QString loadFailure;
    std::atomic<int> runningCount{0};
    // The waits the worker went into with no transfer in flight; each lasts until a command
    // wakes it, with no time limit.
    std::atomic<int> idleWaits{0};

    // Worker only.
    std::map<std::uint64_t, std::unique_ptr<Transfer>> transfers;
    // Which transfer reads from a TLS connection now: a close_notify read on it is that
    // transfer's proof of the end of a body delimited by the connection's end. curl treats a
    // close without close_notify as a clean end, so the proof is taken from the TLS library.
    std::unordered_map<const SSL*, std::uint64_t> readers;

    explicit Core(std::function<const CurlLibrary&()> from) : library(std::move(from)) {}

    ~Core() {
        if (multi) lib->multiCleanup(multi);
        if (share) lib->shareCleanup(share);
    }

    // On the worker, first: loads the libraries and makes the handles. False when the
    // libraries cannot be used (`loadFailure` says why).
    bool setUp() {
        const CurlLibrary& loaded = library();
        if (!loaded.ok()) {
            loadFailure = loaded.failure;
            return false;
        }
        lib = &loaded;
        multi = lib->multiInit();
        // TLS sessions and name look-ups are shared by every transfer of this transport;
        // connections already are, through the multi handle. Only the worker touches them.
        share = lib->shareInit();
        if (!multi || !share) {
            loadFailure = QStringLiteral("libcurl could not be loaded: no multi handle");
            return false;
        }
        lib->shareSetopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        lib->shareSetopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        std::lock_guard guard(lock);
        ready = true;
        return true;
    }

    // Tells the worker a command or the stop waits.
    void wake() {
        bool viaMulti = false;
        {
            std::lock_guard guard(lock);
            viaMulti = ready;
        }
        if (viaMulti)
            lib->multiWakeup(multi);
        else
            signal.notify_one();
    }

    void post(Command command) {
        {
            std::lock_guard guard(lock);
            commands.push_back(std::move(command));
        }
        wake();
    }

    // --- callbacks, on the worker -------------------------------------------------------

    static size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const size_t n = size * count;
        t->lastByte = Clock::now();
        t->core->noteReader(*t);
        switch (t->heads.feed(data, n)) {
        case AnswerHeadReader::Step::more:
            return n;
        case AnswerHeadReader::Step::refused:
            t->failure = TransportError(TransportErrorKind::badResponse, t->heads.refusal());
            return 0;
        case AnswerHeadReader::Step::complete:
            break;
        }
        AnswerHead head = t->heads.head();
        char* url = nullptr;
        t->core->lib->easyGetinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
        head.url = url ? QByteArray(url) : t->request.url;
        t->hopIsRedirect = t->request.limits.maxRedirects > 0 && head.status >= 300 &&
                           head.status < 400 && !head.header("Location").isEmpty();
        t->lastHead = head;
        if (t->hopIsRedirect) return n;  // curl follows it; its body is dropped
        return deliverHead(*t) ? n : 0;
    }

    // The last answer's head to the caller, once; false when it is refused.
    static bool deliverHead(Transfer& t) {
        if (t.headDelivered) return true;
        t.headDelivered = true;
        const AnswerHead& head = *t.lastHead;
        const auto& limit = t.request.limits.maxBodyBytes;
        if (limit && head.contentLength && *head.contentLength > *limit) {
            t.failure = TransportError(TransportErrorKind::badResponse,
                                       QStringLiteral("the announced body of ") +
                                           QString::number(*head.contentLength) +
                                           QStringLiteral(" bytes exceeds the limit of ") +
                                           QString::number(*limit) + QStringLiteral(" bytes"));
            return false;
        }
        if (t.callbacks.onHead) {
            std::optional<QString> refusal;
            try {
                refusal = t.callbacks.onHead(head);
            } catch (...) {
                refusal = QStringLiteral("the answer's head was refused");
            }
            if (refusal) {
                t.failure = TransportError(TransportErrorKind::badResponse, *refusal);
                return false;
            }
        }
        t.windowStart = Clock::now();
        t.windowBytes = 0;
        return true;
    }

    static size_t onBodyPiece(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const size_t n = size * count;
        t->lastByte = Clock::now();
        t->core->noteReader(*t);
        if (t->hopIsRedirect) return n;  // a redirect's own body: not the caller's
        if (!t->lastHead) {
            // A body without a head (an HTTP/0.9 answer): nothing the app reads.
            t->failure = TransportError(TransportErrorKind::badResponse,
                                        QStringLiteral("an answer without a head"));
            return 0;
        }
        if (!deliverHead(*t)) return 0;
        const auto& limit = t->request.limits.maxBodyBytes;
        if (limit && t->bodyBytes + static_cast<std::int64_t>(n) > *limit) {
            t->failure = TransportError(TransportErrorKind::badResponse,
                                        QStringLiteral("the body exceeds the limit of ") +
                                            QString::number(*limit) + QStringLiteral(" bytes"));
            return 0;
        }
        if (t->callbacks.onBody) {
            BodyVerdict verdict = BodyVerdict::stop;
            try {
                verdict = t->callbacks.onBody(data, n);
            } catch (...) {
                verdict = BodyVerdict::stop;
            }
            if (verdict == BodyVerdict::pause) {
                t->paused = true;
                return CURL_WRITEFUNC_PAUSE;
            }
            if (verdict == BodyVerdict::stop) {
                t->stoppedByReader = true;
                t->failure = TransportError(TransportErrorKind::cancel,
                                            QStringLiteral("stopped by the reader"));
                return 0;
            }
        }
        t->bodyBytes += static_cast<std::int64_t>(n);
        t->windowBytes += static_cast<std::int64_t>(n);
        if (t->callbacks.onProgress) {
            const std::int64_t total = t->lastHead->contentLength.value_or(-1);
            t->callbacks.onProgress(t->bodyBytes, total);
        }
        return n;
    }

    static int onProgress(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
        auto* t = static_cast<Transfer*>(user);
        // A redirect's body is dropped, but not read without end.
        if (t->hopIsRedirect && now > kRedirectBodyAtMost) {
            t->failure =
                TransportError(TransportErrorKind::badResponse,
                               QStringLiteral("a redirect's body exceeds ") +
                                   QString::number(kRedirectBodyAtMost) + QStringLiteral(" bytes"));
            return 1;
        }
        return t->failure ? 1 : 0;
    }

    void noteReader(Transfer& t) {
        curl_tlssessioninfo* info = nullptr;
        if (lib->easyGetinfo(t.easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
            info->backend != CURLSSLBACKEND_OPENSSL || !info->internals)
            return;
        const auto* ssl = static_cast<const SSL*>(info->internals);
        if (ssl == t.ssl) return;
        t.ssl = ssl;
        readers[ssl] = t.id;
    }

    // Every TLS connection's context: its alerts are watched for close_notify.
    static CURLcode onSslContext(CURL*, void* sslCtx, void* user) {
        auto* ctx = static_cast<SSL_CTX*>(sslCtx);
        const CurlLibrary& lib = *static_cast<Core*>(user)->lib;
        lib.sslCtxSetExData(ctx, 0, user);  // SSL_CTX_set_app_data
        lib.sslCtxSetInfoCallback(ctx, &Core::onTlsInfo);
        return CURLE_OK;
    }

    static void onTlsInfo(const SSL* ssl, int where, int value) {
        // The TLS library calls this from inside the worker's multi perform, on its thread.
        const CurlLibrary* lib = workerLibrary;
        if (!lib) return;
        auto* core = static_cast<Core*>(lib->sslCtxGetExData(lib->sslGetSslCtx(ssl), 0));
        if (!core) return;
        if (where & SSL_CB_HANDSHAKE_START) {
            // A new connection (or a renegotiation) at an address an old one may have had.
            core->readers.erase(ssl);
            return;
        }
        if ((where & SSL_CB_READ_ALERT) == SSL_CB_READ_ALERT &&
            (value & 0xff) == SSL_AD_CLOSE_NOTIFY) {
            const auto it = core->readers.find(ssl);
            if (it == core->readers.end()) return;
            const auto t = core->transfers.find(it->second);
            if (t != core->transfers.end()) t->second->closeNotify = true;
        }
    }

    // --- the worker ---------------------------------------------------------------------

    std::shared_ptr<const TrustRoots> platformRoots;

    bool begin(Transfer& t) {
        CURL* e = lib->easyInit();
        if (!e) return false;
        t.easy = e;
        t.core = this;
        t.started = Clock::now();
        t.lastByte = t.started;
        t.heads = AnswerHeadReader(t.request.limits.maxHeadBytes, t.request.limits.maxHeadFields);
        const TransferRequest& r = t.request;
        lib->easySetopt(e, CURLOPT_PRIVATE, &t);
        lib->easySetopt(e, CURLOPT_SHARE, share);
        lib->easySetopt(e, CURLOPT_URL, r.url.constData());
        lib->easySetopt(e, CURLOPT_PROTOCOLS_STR, "https");
        lib->easySetopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        lib->easySetopt(e, CURLOPT_NOSIGNAL, 1L);
        lib->easySetopt(e, CURLOPT_ERRORBUFFER, t.errorText);
        lib->easySetopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
        // Verification is never off: the defaults, said out loud.
        lib->easySetopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        lib->easySetopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        lib->easySetopt(e, CURLOPT_SSL_CTX_FUNCTION, &Core::onSslContext);
        lib->easySetopt(e, CURLOPT_SSL_CTX_DATA, this);
        const std::shared_ptr<const TrustRoots> roots = r.trust ? r.trust : platformRoots;
        if (!roots->systemRoots) {
            lib->easySetopt(e, CURLOPT_CAINFO, nullptr);
            lib->easySetopt(e, CURLOPT_CAPATH, nullptr);
        }
        if (!roots->extraPem.empty()) {
            curl_blob blob{const_cast<char*>(roots->extraPem.data()), roots->extraPem.size(),
                           CURL_BLOB_COPY};
            lib->easySetopt(e, CURLOPT_CAINFO_BLOB, &blob);
        }
        lib->easySetopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                        static_cast<long>(r.limits.connectTimeout.count()));
        if (r.limits.maxRedirects > 0) {
            lib->easySetopt(e, CURLOPT_FOLLOWLOCATION, 1L);
            lib->easySetopt(e, CURLOPT_MAXREDIRS, static_cast<long>(r.limits.maxRedirects));
        }
        if (r.decodeContent) lib->easySetopt(e, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
        lib->easySetopt(e, CURLOPT_BUFFERSIZE, 128L * 1024L);
        lib->easySetopt(e, CURLOPT_HEADERFUNCTION, &Core::onHeaderLine);
        lib->easySetopt(e, CURLOPT_HEADERDATA, &t);
        lib->easySetopt(e, CURLOPT_WRITEFUNCTION, &Core::onBodyPiece);
        lib->easySetopt(e, CURLOPT_WRITEDATA, &t);
        lib->easySetopt(e, CURLOPT_NOPROGRESS, 0L);
        lib->easySetopt(e, CURLOPT_XFERINFOFUNCTION, &Core::onProgress);
        lib->easySetopt(e, CURLOPT_XFERINFODATA, &t);

        const QByteArray method = r.method.toUpper();
        if (method == "GET") {
            lib->easySetopt(e, CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD") {
            lib->easySetopt(e, CURLOPT_NOBODY, 1L);
        } else if (method == "POST") {
            lib->easySetopt(e, CURLOPT_POST, 1L);
        } else {
            lib->easySetopt(e, CURLOPT_CUSTOMREQUEST, r.method.constData());
        }
        if (method == "POST" || method == "PUT" || method == "PATCH") {
            if (method != "POST") lib->easySetopt(e, CURLOPT_UPLOAD, 0L);
            lib->easySetopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
            lib->easySetopt(e, CURLOPT_POSTFIELDS, r.body.constData());
        }
        // No headers of curl's own beyond Host and the length: the caller's, as given.
        t.headerList = lib->slistAppend(t.headerList, "Accept:");
        t.headerList = lib->slistAppend(t.headerList, "Expect:");
        for (const auto& [name, value] : r.headers) {
            const QByteArray line =
                value.isEmpty() ? name + ";" : name + ": " + value;  // "Name;" sends it empty
            t.headerList = lib->slistAppend(t.headerList, line.constData());
        }
        lib->easySetopt(e, CURLOPT_HTTPHEADER, t.headerList);
        return lib->multiAddHandle(multi, e) == CURLM_OK;
    }

    static TransportError fromCurl(const Transfer& t, CURLcode code) {
        const QString detail = t.errorText[0] ? QString::fromUtf8(t.errorText)
                                              : QString::fromUtf8(t.core->lib->easyStrerror(code));
        switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            // Only the connect time is curl's to keep; the other timers are the worker's.
            return TransportError(TransportErrorKind::connectTimeout,
                                  QStringLiteral("connect time-out after ") +
                                      msText(t.request.limits.connectTimeout));
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return TransportError(TransportErrorKind::badCertificate, detail);
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return TransportError(TransportErrorKind::connectionError, detail);
        case CURLE_TOO_MANY_REDIRECTS:
            return TransportError(TransportErrorKind::badResponse,
                                  QStringLiteral("more than ") +
                                      QString::number(t.request.limits.maxRedirects) +
                                      QStringLiteral(" redirects"));
        case CURLE_UNSUPPORTED_PROTOCOL:
            // The first URL is checked before the start: this is the answer's fault (a
            // redirect elsewhere than https, a status line curl cannot read).
            return TransportError(
                TransportErrorKind::badResponse,
                t.lastHead ? QStringLiteral("a redirect to a URL that is not https") : detail);
        case CURLE_OUT_OF_MEMORY:
            // curl's own bound on one line of the head, beyond this transport's.
            if (!t.headDelivered)
                return TransportError(TransportErrorKind::badResponse,
                                      QStringLiteral("the answer's head exceeds ") +
                                          QString::number(t.request.limits.maxHeadBytes) +
                                          QStringLiteral(" bytes (") + detail + u')');
            return TransportError(TransportErrorKind::other, detail);
        case CURLE_URL_MALFORMAT:
            return TransportError(
                t.lastHead ? TransportErrorKind::badResponse : TransportErrorKind::other, detail);
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_RANGE_ERROR:
        case CURLE_FILESIZE_EXCEEDED:
            return TransportError(TransportErrorKind::badResponse, detail);
        default:
            return TransportError(TransportErrorKind::other, detail);
        }
    }

    // Ends a transfer: off the multi handle, the result to its owner.
    void finish(std::uint64_t id, std::optional<CURLcode> code) {
        auto it = transfers.find(id);
        if (it == transfers.end()) return;
        std::unique_ptr<Transfer> t = std::move(it->second);
        transfers.erase(it);
        runningCount.fetch_sub(1);
        TransferResult result;
        result.bodyBytes = t->bodyBytes;
        if (t->lastHead) result.head = *t->lastHead;
        // The head's delivery below may set the failure that its branch then reports, so
        // the two branches that read it are not one.
        // NOLINTNEXTLINE(bugprone-branch-clone)
        if (t->failure) {
            result.error = t->failure;
        } else if (code && *code != CURLE_OK) {
            result.error = fromCurl(*t, *code);
        } else if (!t->lastHead) {
            result.error = TransportError(TransportErrorKind::connectionError,
                                          QStringLiteral("the connection closed before an answer"));
        } else if (!t->headDelivered && !deliverHead(*t)) {
            result.error = t->failure;
        } else {
            result.end = proofOfEnd(*t);
            if (result.end == TransferResult::End::notProven)
                result.error =
                    TransportError(TransportErrorKind::connectionError,
                                   QStringLiteral("the body's end was not proven after ") +
                                       QString::number(t->bodyBytes) + QStringLiteral(" bytes"));
        }
        if (t->ssl) {
            const auto r = readers.find(t->ssl);
            if (r != readers.end() && r->second == t->id) readers.erase(r);
        }
        if (t->easy) {
            lib->multiRemoveHandle(multi, t->easy);
            lib->easyCleanup(t->easy);
        }
        if (t->headerList) lib->slistFreeAll(t->headerList);
        if (t->done) {
            try {
                t->done(std::move(result));
            } catch (...) {
            }
        }
    }

    static TransferResult::End proofOfEnd(const Transfer& t) {
        const AnswerHead& head = *t.lastHead;
        const QByteArray method = t.request.method.toUpper();
        if (method == "HEAD" || head.status == 204 || head.status == 304 ||
            (head.status >= 100 && head.status < 200))
            return TransferResult::End::noBody;
        // curl ends a body with an announced length or in chunks only once it is complete:
        // short of that it fails with a partial transfer.
        if (head.version == "HTTP/2") return TransferResult::End::streamEnd;
        if (head.chunked) return TransferResult::End::lastChunk;
        if (head.contentLength) {
            if (t.request.decodeContent || t.bodyBytes == *head.contentLength)
                return TransferResult::End::length;
            return TransferResult::End::notProven;
        }
        // Delimited by the connection's end: only the server's close_notify says it is the end.
        return t.closeNotify ? TransferResult::End::tlsClose : TransferResult::End::notProven;
    }

    void fail(Transfer& t, TransportErrorKind kind, QString message) {
        if (!t.failure) t.failure = TransportError(kind, std::move(message));
        finish(t.id, std::nullopt);
    }

    // The worker's own timers; the time until the next one is due.
    milliseconds checkTimers(Clock::time_point now) {
        milliseconds next{1000};
        std::vector<std::pair<std::uint64_t, TransportError>> expired;
        for (auto& [id, tp] : transfers) {
            Transfer& t = *tp;
            const TransferLimits& l = t.request.limits;
            if (!t.onTheWire) {
                curl_off_t pre = 0;
                lib->easyGetinfo(t.easy, CURLINFO_PRETRANSFER_TIME_T, &pre);
                if (pre > 0) {
                    t.onTheWire = true;
                    t.lastByte = now;
                }
            }
            const auto due = [&](Clock::time_point at) {
                next = std::min(
                    next, std::max(milliseconds{1}, std::chrono::ceil<milliseconds>(at - now)));
            };
            if (l.deadline) {
                const auto at = t.started + *l.deadline;
                if (now >= at) {
                    expired.emplace_back(
                        id, TransportError(TransportErrorKind::deadline,
                                           QStringLiteral("deadline of ") + msText(*l.deadline) +
                                               QStringLiteral(" passed")));
                    continue;
                }
                due(at);
            }
            if (t.paused) continue;
            if (l.receiveTimeout && t.onTheWire) {
                const auto at = t.lastByte + *l.receiveTimeout;
                if (now >= at) {
                    expired.emplace_back(id,
                                         TransportError(TransportErrorKind::receiveTimeout,
                                                        QStringLiteral("receive time-out after ") +
                                                            msText(*l.receiveTimeout)));
                    continue;
                }
                due(at);
            }
            if (l.minimumSpeed && t.headDelivered && l.minimumSpeed->window.count() > 0) {
                const auto at = t.windowStart + l.minimumSpeed->window;
                if (now >= at) {
                    if (t.windowBytes < l.minimumSpeed->bytes) {
                        expired.emplace_back(
                            id, TransportError(TransportErrorKind::deadline,
                                               QStringLiteral("fewer than ") +
                                                   QString::number(l.minimumSpeed->bytes) +
                                                   QStringLiteral(" bytes in ") +
                                                   msText(l.minimumSpeed->window)));
                        continue;
                    }
                    t.windowStart = now;
                    t.windowBytes = 0;
                    due(now + l.minimumSpeed->window);
                } else {
                    due(at);
                }
            }
        }
        for (auto& [id, error] : expired) {
            auto it = transfers.find(id);
            if (it == transfers.end()) continue;
            it->second->failure = std::move(error);
            finish(id, std::nullopt);
        }
        return next;
    }

    void takeCommands(std::deque<Command>& taken) {
        for (Command& c : taken) {
            switch (c.kind) {
            case CommandKind::add: {
                std::unique_ptr<Transfer> t = std::move(c.transfer);
                const std::uint64_t id = t->id;
                bool cancelledEarly = false;
                if (t->control) {
                    std::lock_guard guard(t->control->lock);
                    cancelledEarly = t->control->cancelled;
                }
                Transfer& ref = *t;
                transfers.emplace(id, std::move(t));
                if (cancelledEarly) {
                    ref.failure =
                        TransportError(TransportErrorKind::cancel, QStringLiteral("cancelled"));
                    finish(id, std::nullopt);
                } else if (!ref.request.url.toLower().startsWith("https://")) {
                    ref.failure = TransportError(
                        TransportErrorKind::other,
                        QStringLiteral("not an https URL: ") + QString::fromUtf8(ref.request.url));
                    finish(id, std::nullopt);
                } else if (!begin(ref)) {
                    ref.failure = TransportError(TransportErrorKind::other,
                                                 QStringLiteral("the transfer could not start"));
                    finish(id, std::nullopt);
                }
                break;
            }
            case CommandKind::cancel: {
                auto it = transfers.find(c.id);
                if (it != transfers.end())
                    fail(*it->second, TransportErrorKind::cancel, QStringLiteral("cancelled"));
                break;
            }
            case CommandKind::resume: {
                auto it = transfers.find(c.id);
                if (it != transfers.end() && it->second->paused) {
                    Transfer& t = *it->second;
                    t.paused = false;
                    t.lastByte = Clock::now();
                    t.windowStart = t.lastByte;
                    t.windowBytes = 0;
                    // The piece held back comes again from inside this call.
                    lib->easyPause(t.easy, CURLPAUSE_CONT);
                    if (t.failure) finish(t.id, std::nullopt);
                }
                break;
            }
            }
        }
    }

    // The worker when the libraries could not be loaded: every transfer fails with why.
    void runWithout() {
        for (;;) {
            std::deque<Command> taken;
            bool stop = false;
            {
                std::unique_lock guard(lock);
                signal.wait(guard, [&] { return stopping || !commands.empty(); });
                taken.swap(commands);
                stop = stopping;
            }
            for (Command& c : taken) {
                if (c.kind != CommandKind::add || !c.transfer) continue;
                TransferResult result;
                result.error = TransportError(TransportErrorKind::other, loadFailure);
                if (c.transfer->done) {
                    try {
                        c.transfer->done(std::move(result));
                    } catch (...) {
                    }
                }
                runningCount.fetch_sub(1);
            }
            if (stop) return;
        }
    }

    void run() {
        if (!setUp()) {
            runWithout();
            return;
        }
        workerLibrary = lib;
        platformRoots = TrustRoots::platform();
        for (;;) {
            std::deque<Command> taken;
            bool stop = false;
            {
                std::lock_guard guard(lock);
                taken.swap(commands);
                stop = stopping;
            }
            takeCommands(taken);
            if (stop) break;
            int stillRunning = 0;
            lib->multiPerform(multi, &stillRunning);
            int queued = 0;
            while (CURLMsg* m = lib->multiInfoRead(multi, &queued)) {
                if (m->msg != CURLMSG_DONE) continue;
                Transfer* t = nullptr;
                lib->easyGetinfo(m->easy_handle, CURLINFO_PRIVATE, &t);
                if (t) finish(t->id, m->data.result);
            }
            const milliseconds wait = checkTimers(Clock::now());
            // With nothing in flight there is no timer to keep: the worker sleeps until a
            // command wakes it (a wake-up before the wait ends the next wait at once).
            const bool idle = transfers.empty();
            if (idle) idleWaits.fetch_add(1);
            lib->multiPoll(multi, nullptr, 0,
                           idle ? std::numeric_limits<int>::max() : static_cast<int>(wait.count()),
                           nullptr);
        }
        // Whatever still runs ends now, each with its completion.
        std::vector<std::uint64_t> ids;
        for (const auto& entry : transfers) ids.push_back(entry.first);
        for (const std::uint64_t id : ids) {
            auto it = transfers.find(id);
            if (it != transfers.end())
                fail(*it->second, TransportErrorKind::cancel, QStringLiteral("cancelled"));
        }
        std::deque<Command> late;
        {
            std::lock_guard guard(lock);
            late.swap(commands);
        }
        for (Command& c : late) {
            if (c.kind != CommandKind::add || !c.transfer) continue;
            c.transfer->failure =
                TransportError(TransportErrorKind::cancel, QStringLiteral("cancelled"));
            TransferResult result;
            result.error = c.transfer->failure;
            if (c.transfer->done) c.transfer->done(std::move(result));
            runningCount.fetch_sub(1);
        }
    }
};

void TransferControl::cancel() {
    std::shared_ptr<CurlTransport::Core> core;
    std::uint64_t id = 0;
    {
        std::lock_guard guard(_state->lock);
        _state->cancelled = true;
        core = _state->core.lock();
        id = _state->id;
    }
    if (core && id) core->post({CurlTransport::Core::CommandKind::cancel, id, nullptr});
}

void TransferControl::resume() {
    std::shared_ptr<CurlTransport::Core> core;
    std::uint64_t id = 0;
    {
        std::lock_guard guard(_state->lock);
        core = _state->core.lock();
        id = _state->id;
    }
    if (core && id) core->post({CurlTransport::Core::CommandKind::resume, id, nullptr});
}

std::shared_ptr<const TrustRoots> TrustRoots::platform() {
    static const std::shared_ptr<const TrustRoots> roots = [] {
        auto r = std::make_shared<TrustRoots>();
        for (const std::string& pem : platform::machineTrustedRootsPem()) {
            r->extraPem += pem;
            if (!pem.empty() && pem.back() != '\n') r->extraPem += '\n';
        }
        return r;
    }();
    return roots;
}

CurlTransport::CurlTransport() : CurlTransport(&CurlLibrary::shared) {}

CurlTransport::CurlTransport(std::function<const CurlLibrary&()> library) {
    _core = std::make_shared<Core>(std::move(library));
    _core->worker = std::thread([core = _core.get()] { core->run(); });
}

CurlTransport::~CurlTransport() {
    {
        std::lock_guard guard(_core->lock);
        _core->stopping = true;
    }
    _core->wake();
    if (_core->worker.joinable()) _core->worker.join();
}

CurlTransport& CurlTransport::shared() {
    // Ends (and joins its worker) with the process's static objects.
    static CurlTransport transport;
    return transport;
}

int CurlTransport::running() const { return _core->runningCount.load(); }

int CurlTransport::idleWaits() const { return _core->idleWaits.load(); }

void CurlTransport::start(TransferRequest request, TransferCallbacks callbacks,
                          std::function<void(TransferResult)> done,
                          std::shared_ptr<TransferControl> control) {
    auto t = std::make_unique<Core::Transfer>();
    t->request = std::move(request);
    t->callbacks = std::move(callbacks);
    t->done = std::move(done);
    {
        std::lock_guard guard(_core->lock);
        t->id = _core->nextId++;
    }
    if (control) {
        t->control = control->_state;
        std::lock_guard guard(control->_state->lock);
        control->_state->core = _core;
        control->_state->id = t->id;
    }
    _core->runningCount.fetch_add(1);
    _core->post({Core::CommandKind::add, 0, std::move(t)});
}

QCoro::Task<TransferResult> CurlTransport::fetch(TransferRequest request,
                                                 TransferCallbacks callbacks,
                                                 std::shared_ptr<TransferControl> control) {
    auto promise = std::make_shared<QPromise<TransferResult>>();
    QFuture<TransferResult> future = promise->future();
    promise->start();
    start(
        std::move(request), std::move(callbacks),
        [promise](TransferResult result) {
            promise->addResult(std::move(result));
            promise->finish();
        },
        std::move(control));
    co_return co_await future;
}

}  // namespace tavrel::net
