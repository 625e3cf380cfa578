#pragma once

// JSON documents that come from outside the app (backend and collector answers, the mod
// catalogue, launcher files, the Plorix list) are read through here, and every log line or
// error text that shows such a value takes its capped text from here.
//
// Parsing is non-recursive, refuses nesting deeper than a limit, and is linear in the
// number of keys per object for both JSON types: an ordered object is built once from its
// members, with a hash index for repeated keys (the last value wins, in the place of the
// first, as nlohmann's ordered_map does). Values parsed here are therefore at most
// `kMaxJsonDepth` deep, so copying or dumping them cannot exhaust the stack.

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace tavrel {

// Arrays and objects open at once; a document nested deeper is refused. Far beyond any real
// document (1,000 levels still load), and shallow enough that the recursive copy, compare
// and dump of an accepted value stay within a few hundred KB of any thread's stack.
inline constexpr std::size_t kMaxJsonDepth = 1024;
// The largest JSON answer body the app accepts from a server, in bytes: the catalogue's
// cap, which every backend and collector answer shares.
inline constexpr qint64 kMaxJsonBodyBytes = qint64{16} << 20;
// The longest text of an outside value a log line or error text carries, in UTF-8 bytes.
inline constexpr std::size_t kJsonExcerptBytes = 2048;

template <typename Json>
struct OutsideJson {
    std::optional<Json> value;  // the document; absent when it was refused
    QString error;              // why it was refused: "not valid JSON at byte 12", ...
    bool tooDeep = false;       // refused for its nesting alone (the text was JSON so far)

    bool ok() const { return value.has_value(); }
};

struct OutsideJsonLimits {
    std::size_t maxDepth = kMaxJsonDepth;
};

// The whole text must be one JSON value (white space around it allowed).
OutsideJson<nlohmann::json> parseOutsideJson(std::string_view text, OutsideJsonLimits limits = {});
OutsideJson<nlohmann::ordered_json> parseOutsideOrderedJson(std::string_view text,
                                                            OutsideJsonLimits limits = {});
inline OutsideJson<nlohmann::json> parseOutsideJson(const QByteArray& text,
                                                    OutsideJsonLimits limits = {}) {
    return parseOutsideJson(std::string_view(text.constData(), std::size_t(text.size())), limits);
}
inline OutsideJson<nlohmann::ordered_json> parseOutsideOrderedJson(const QByteArray& text,
                                                                   OutsideJsonLimits limits = {}) {
    return parseOutsideOrderedJson(std::string_view(text.constData(), std::size_t(text.size())),
                                   limits);
}

// A body that arrives in pieces on one thread (the network's) while a worker reads it: the
// reader waits for each piece, so it works through the body as it comes instead of after it.
// Thread-safe; the pieces are handed over, not copied.
class ArrivingBytes {
public:
    // The next piece of the body; empty pieces are passed over. Nothing more is kept once
    // the body ended or the reader gave it up.
    void append(QByteArray piece);
    // No more pieces: `whole` when the body came complete, false when it was cut short
    // (the transfer failed, was refused or aborted). Only the first call counts.
    void end(bool whole);
    // The reader's side: the next piece, waiting for it; false once every piece was taken and
    // the body ended.
    bool next(QByteArray& piece);
    // The reader wants nothing more: pieces that arrive later are dropped.
    void abandon();
    bool ended() const;
    bool whole() const;  // meaningful once ended()
    // Bytes handed over so far.
    qint64 received() const;

private:
    mutable std::mutex _lock;
    std::condition_variable _arrived;
    std::deque<QByteArray> _pieces;
    qint64 _received = 0;
    bool _ended = false;
    bool _whole = false;
    bool _abandoned = false;
};

// The same parse, fed from the pieces as they arrive; waits until the body ends. A body cut
// short is refused ("the body was cut short after N bytes") even when its start was JSON.
OutsideJson<nlohmann::ordered_json> parseOutsideOrderedJson(ArrivingBytes& body,
                                                            OutsideJsonLimits limits = {});

// The value's compact JSON text (as dump() writes it) when it fits in `maxBytes`; otherwise
// its first `maxBytes` bytes, cut at a character boundary, followed by "…". Written without
// recursion and stopping at the cap, so a huge or deep value costs no more than the cap.
QString jsonExcerpt(const nlohmann::json& value, std::size_t maxBytes = kJsonExcerptBytes);
QString jsonExcerpt(const nlohmann::ordered_json& value, std::size_t maxBytes = kJsonExcerptBytes);
// A value's own text for messages: a string without quotes, anything else as jsonExcerpt;
// capped the same way.
QString jsonValueText(const nlohmann::json& value, std::size_t maxBytes = kJsonExcerptBytes);
QString jsonValueText(const nlohmann::ordered_json& value,
                      std::size_t maxBytes = kJsonExcerptBytes);
// The same cap for a document kept as text.
QString textExcerpt(const QString& text, std::size_t maxBytes = kJsonExcerptBytes);

}  // namespace tavrel
