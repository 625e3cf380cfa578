#include "utils/outside_json.h"

#include <cstring>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavrel {

namespace {

// Builds the document from nlohmann's SAX events. No step recurses; an object's members are
// gathered in a vector of their own and turned into the object when it closes, so an
// ordered object is made in one go instead of by one linear search per key.
template <typename Json>
class Builder {
public:
    using string_t = typename Json::string_t;
    using object_t = typename Json::object_t;
    static constexpr bool kOrdered = !std::is_same_v<Json, nlohmann::json>;

    explicit Builder(std::size_t maxDepth) : _maxDepth(maxDepth) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(typename Json::number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(typename Json::number_unsigned_t v) { return put(Json(v)); }
    bool number_float(typename Json::number_float_t v, const string_t&) { return put(Json(v)); }
    bool string(string_t& v) { return put(Json(std::move(v))); }
    bool binary(typename Json::binary_t& v) { return put(Json::binary(std::move(v))); }

    bool start_object(std::size_t) {
        if (!open()) return false;
        _frames.back().object = true;
        if constexpr (!kOrdered) _frames.back().value = Json(nlohmann::json::value_t::object);
        return true;
    }
    bool key(string_t& k) {
        Frame& f = _frames.back();
        if constexpr (kOrdered) {
            const auto [it, added] = f.index.try_emplace(k, f.members.size());
            if (added) f.members.emplace_back(std::move(k), Json());
            f.slot = it->second;
        } else {
            // A repeated key takes the later value, as nlohmann's own parser does.
            f.target = &f.value[std::move(k)];
        }
        return true;
    }
    bool end_object() {
        Frame f = std::move(_frames.back());
        _frames.pop_back();
        if constexpr (kOrdered) {
            Json object(nlohmann::json::value_t::object);
            object.template get_ref<object_t&>() =
                object_t(std::make_move_iterator(f.members.begin()),
                         std::make_move_iterator(f.members.end()));
            return put(std::move(object));
        } else {
            return put(std::move(f.value));
        }
    }
    bool start_array(std::size_t) {
        if (!open()) return false;
        _frames.back().value = Json(nlohmann::json::value_t::array);
        return true;
    }
    bool end_array() {
        Json array = std::move(_frames.back().value);
        _frames.pop_back();
        return put(std::move(array));
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
        _errorAt = position;
        return false;
    }

    bool tooDeep() const { return _tooDeep; }
    std::size_t errorAt() const { return _errorAt; }
    Json take() { return std::move(_root); }

private:
    // Its implicit moves move only json values and standard containers, which do not throw.
    // NOLINTNEXTLINE(bugprone-exception-escape)
    struct Frame {
        bool object = false;
        Json value;  // an array, or an object of the unordered type
        // Ordered objects: the members in the order their keys first came, and where each
        // key stands among them.
        std::vector<std::pair<string_t, Json>> members;
        std::unordered_map<string_t, std::size_t> index;
        std::size_t slot = 0;
        Json* target = nullptr;  // unordered objects: the member the next value fills
    };

    bool open() {
        if (_frames.size() >= _maxDepth) {
            _tooDeep = true;
            return false;
        }
        _frames.emplace_back();
        return true;
    }

    bool put(Json v) {
        if (_frames.empty()) {
            _root = std::move(v);
            return true;
        }
        Frame& f = _frames.back();
        if (!f.object) {
            f.value.push_back(std::move(v));
        } else if constexpr (kOrdered) {
            f.members[f.slot].second = std::move(v);
        } else {
            *f.target = std::move(v);
        }
        return true;
    }

    std::size_t _maxDepth;
    std::vector<Frame> _frames;
    Json _root;
    bool _tooDeep = false;
    std::size_t _errorAt = 0;
};

// The bytes of an arriving body, one piece after the other, as the parser's input: an input
// iterator whose copies share one reading position. Comparing with the end waits for the next
// piece when the current one is used up.
class ArrivingReader {
public:
    explicit ArrivingReader(ArrivingBytes& body) : _body(body) {}
    ~ArrivingReader() { _body.abandon(); }
    ArrivingReader(const ArrivingReader&) = delete;
    ArrivingReader& operator=(const ArrivingReader&) = delete;

    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = const char&;

        Iterator() = default;  // the end
        explicit Iterator(ArrivingReader* reader) : _reader(reader) {}

        const char& operator*() const { return *_reader->_at; }
        Iterator& operator++() {
            ++_reader->_at;
            return *this;
        }
        // Only ever compared with the end.
        bool operator==(const Iterator& other) const {
            const bool atEnd = !_reader || (_reader->_at == _reader->_stop && !_reader->refill());
            const bool otherAtEnd = !other._reader || (other._reader->_at == other._reader->_stop &&
                                                       !other._reader->refill());
            return atEnd == otherAtEnd;
        }
        bool operator!=(const Iterator& other) const { return !(*this == other); }

    private:
        ArrivingReader* _reader = nullptr;
    };

    Iterator begin() { return Iterator(this); }

    // Where the first NUL byte of the pieces read so far lies (see refusedAtNul).
    std::optional<std::size_t> nulAt() const { return _nulAt; }

private:
    bool refill() {
        while (_body.next(_piece)) {
            if (_piece.isEmpty()) continue;
            _at = _piece.constData();
            _stop = _at + _piece.size();
            if (!_nulAt)
                if (const void* nul = std::memchr(_at, 0, std::size_t(_piece.size())))
                    _nulAt = _offset + std::size_t(static_cast<const char*>(nul) - _at);
            _offset += std::size_t(_piece.size());
            return true;
        }
        _piece = QByteArray();
        _at = _stop = nullptr;
        return false;
    }

    ArrivingBytes& _body;
    QByteArray _piece;
    const char* _at = nullptr;
    const char* _stop = nullptr;
    std::size_t _offset = 0;  // bytes in the pieces before the current one
    std::optional<std::size_t> _nulAt;
};

template <typename Json>
OutsideJson<Json> resultOf(bool ok, Builder<Json>& builder, OutsideJsonLimits limits) {
    OutsideJson<Json> out;
    if (ok) {
        out.value = builder.take();
    } else if (builder.tooDeep()) {
        out.tooDeep = true;
        out.error = QStringLiteral("nested deeper than %1 levels").arg(limits.maxDepth);
    } else {
        out.error = QStringLiteral("not valid JSON at byte %1").arg(builder.errorAt());
    }
    return out;
}

// The parser takes a NUL byte outside a string for the end of the text (as if it read a C
// string), so "{}\0anything" would pass as "{}". JSON has no place for a raw NUL: a text
// that parsed up to one is refused at that byte, counted as the parser counts its errors (a
// text that failed before it keeps the parser's reason, as when it arrives in pieces).
template <typename Json>
OutsideJson<Json> refusedAtNul(std::size_t offset) {
    OutsideJson<Json> out;
    out.error = QStringLiteral("not valid JSON at byte %1").arg(offset + 1);
    return out;
}

template <typename Json>
OutsideJson<Json> parseWith(std::string_view text, OutsideJsonLimits limits) {
    Builder<Json> builder(limits.maxDepth);
    const bool ok = Json::sax_parse(text.begin(), text.end(), &builder);
    if (ok)
        if (const void* nul = std::memchr(text.data(), 0, text.size()))
            return refusedAtNul<Json>(std::size_t(static_cast<const char*>(nul) - text.data()));
    return resultOf(ok, builder, limits);
}

// The compact text of a value, written iteratively and stopped at the cap.
template <typename Json>
class CappedWriter {
public:
    explicit CappedWriter(std::size_t cap) : _cap(cap) {}

    QString write(const Json& value) {
        if (!value.is_structured()) {
            scalar(value);
        } else {
            openContainer(value);
            while (!_frames.empty() && !_full) {
                Frame& f = _frames.back();
                if (f.it == f.container->cend()) {
                    append(f.container->is_object() ? "}" : "]");
                    _frames.pop_back();
                    continue;
                }
                if (f.it != f.container->cbegin()) append(",");
                if (f.container->is_object()) {
                    quoted(f.it.key());
                    append(":");
                }
                const Json& child = *f.it;
                ++f.it;
                if (child.is_structured())
                    openContainer(child);  // `f` is not used after this
                else
                    scalar(child);
            }
        }
        QString text = QString::fromStdString(_out);
        if (_full) text += QChar(0x2026);
        return text;
    }

private:
    struct Frame {
        const Json* container;
        typename Json::const_iterator it;
    };

    void openContainer(const Json& v) {
        append(v.is_object() ? "{" : "[");
        _frames.push_back({&v, v.cbegin()});
    }

    void scalar(const Json& v) {
        if (v.is_string())
            quoted(v.template get_ref<const typename Json::string_t&>());
        else
            append(v.dump());
    }

    void quoted(const std::string& s) {
        append("\"");
        std::string chunk;
        for (const char c : s) {
            if (_full) return;
            switch (c) {
            case '"':
                chunk = "\\\"";
                break;
            case '\\':
                chunk = "\\\\";
                break;
            case '\b':
                chunk = "\\b";
                break;
            case '\f':
                chunk = "\\f";
                break;
            case '\n':
                chunk = "\\n";
                break;
            case '\r':
                chunk = "\\r";
                break;
            case '\t':
                chunk = "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    static const char hex[] = "0123456789abcdef";
                    chunk = "\\u00";
                    chunk += hex[(c >> 4) & 0xF];
                    chunk += hex[c & 0xF];
                } else {
                    chunk.assign(1, c);
                }
            }
            append(chunk, /*divisible=*/false);
        }
        append("\"");
    }

    // Adds `s` when it fits. Otherwise the excerpt is full: a divisible piece goes in as far
    // as it fits, an escape sequence not at all, and a character cut in two is dropped.
    void append(std::string_view s, bool divisible = true) {
        if (_full) return;
        if (_out.size() + s.size() <= _cap) {
            _out.append(s);
            return;
        }
        _full = true;
        if (divisible) _out.append(s.substr(0, _cap - _out.size()));
        dropIncompleteCharacter();
    }

    void dropIncompleteCharacter() {
        std::size_t lead = _out.size();
        int continuation = 0;
        while (lead > 0 && continuation < 4 &&
               (static_cast<unsigned char>(_out[lead - 1]) & 0xC0) == 0x80) {
            --lead;
            ++continuation;
        }
        if (lead == 0) return;
        const auto b = static_cast<unsigned char>(_out[lead - 1]);
        if (b < 0xC0) return;  // the text ends with a whole ASCII character
        const int need = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
        if (continuation < need) _out.resize(lead - 1);
    }

    std::size_t _cap;
    std::string _out;
    bool _full = false;
    std::vector<Frame> _frames;
};

template <typename Json>
QString valueTextOf(const Json& value, std::size_t maxBytes) {
    if (value.is_string()) {
        const std::string& s = value.template get_ref<const std::string&>();
        if (s.size() <= maxBytes) return QString::fromStdString(s);
        return textExcerpt(QString::fromStdString(s), maxBytes);
    }
    return CappedWriter<Json>(maxBytes).write(value);
}

}  // namespace

OutsideJson<nlohmann::json> parseOutsideJson(std::string_view text, OutsideJsonLimits limits) {
    return parseWith<nlohmann::json>(text, limits);
}

OutsideJson<nlohmann::ordered_json> parseOutsideOrderedJson(std::string_view text,
                                                            OutsideJsonLimits limits) {
    return parseWith<nlohmann::ordered_json>(text, limits);
}

void ArrivingBytes::append(QByteArray piece) {
    if (piece.isEmpty()) return;
    {
        std::lock_guard g(_lock);
        if (_ended || _abandoned) return;
        _received += piece.size();
        _pieces.push_back(std::move(piece));
    }
    _arrived.notify_one();
}

void ArrivingBytes::end(bool whole) {
    {
        std::lock_guard g(_lock);
        if (_ended) return;
        _ended = true;
        _whole = whole;
    }
    _arrived.notify_all();
}

bool ArrivingBytes::next(QByteArray& piece) {
    std::unique_lock g(_lock);
    _arrived.wait(g, [this] { return !_pieces.empty() || _ended; });
    if (_pieces.empty()) return false;
    piece = std::move(_pieces.front());
    _pieces.pop_front();
    return true;
}

void ArrivingBytes::abandon() {
    std::deque<QByteArray> dropped;
    std::lock_guard g(_lock);
    _abandoned = true;
    dropped.swap(_pieces);
}

bool ArrivingBytes::ended() const {
    std::lock_guard g(_lock);
    return _ended;
}

bool ArrivingBytes::whole() const {
    std::lock_guard g(_lock);
    return _whole;
}

qint64 ArrivingBytes::received() const {
    std::lock_guard g(_lock);
    return _received;
}

OutsideJson<nlohmann::ordered_json> parseOutsideOrderedJson(ArrivingBytes& body,
                                                            OutsideJsonLimits limits) {
    Builder<nlohmann::ordered_json> builder(limits.maxDepth);
    bool ok = false;
    std::optional<std::size_t> nulAt;
    {
        ArrivingReader reader(body);
        ok =
            nlohmann::ordered_json::sax_parse(reader.begin(), ArrivingReader::Iterator(), &builder);
        nulAt = ok ? reader.nulAt() : std::nullopt;
    }
    if (nulAt) ok = false;
    // A parse that failed may have stopped before the end: whether the body was cut short
    // is known only once it ended, and a cut is the better reason.
    if (!ok && !builder.tooDeep()) {
        QByteArray rest;
        while (body.next(rest)) {
        }
    }
    if (body.ended() && !body.whole()) {
        OutsideJson<nlohmann::ordered_json> out;
        out.error = QStringLiteral("the body was cut short after %1 bytes").arg(body.received());
        return out;
    }
    if (nulAt) return refusedAtNul<nlohmann::ordered_json>(*nulAt);
    return resultOf(ok, builder, limits);
}

QString jsonExcerpt(const nlohmann::json& value, std::size_t maxBytes) {
    return CappedWriter<nlohmann::json>(maxBytes).write(value);
}

QString jsonExcerpt(const nlohmann::ordered_json& value, std::size_t maxBytes) {
    return CappedWriter<nlohmann::ordered_json>(maxBytes).write(value);
}

QString jsonValueText(const nlohmann::json& value, std::size_t maxBytes) {
    return valueTextOf(value, maxBytes);
}

QString jsonValueText(const nlohmann::ordered_json& value, std::size_t maxBytes) {
    return valueTextOf(value, maxBytes);
}

QString textExcerpt(const QString& text, std::size_t maxBytes) {
    // A UTF-16 unit takes at most three UTF-8 bytes: a short text needs no counting.
    if (std::size_t(text.size()) * 3 <= maxBytes) return text;
    // Every unit takes at least one byte, so the first maxBytes + 1 units hold the cut.
    const QByteArray utf8 = text.left(qsizetype(maxBytes) + 1).toUtf8();
    if (std::size_t(text.size()) <= maxBytes && std::size_t(utf8.size()) <= maxBytes) return text;
    std::size_t room = maxBytes;
    while (room > 0 && (static_cast<unsigned char>(utf8[qsizetype(room)]) & 0xC0) == 0x80) --room;
    return QString::fromUtf8(utf8.constData(), qsizetype(room)) + QChar(0x2026);
}

}  // namespace tavrel
