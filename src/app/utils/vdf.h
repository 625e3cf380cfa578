#pragma once

#include <QString>
#include <nlohmann/json.hpp>

namespace tavrel {

// The VDF text format of the Steam launcher ("libraryfolders.vdf", ".acf" manifests):
// nested blocks of keys and values.
//
// Value model: nlohmann::ordered_json, the JSON type used everywhere else in the app.
// A block is an object whose entries keep the order in which their keys first appear;
// a value is a string (UTF-8), an integer (int64), a real number (double), a boolean or
// null. Readers use the ordinary json API: root["AppState"]["installdir"],
// is_object()/is_string(), items() in file order, QString::fromStdString(v.get<std::string>()).
//
// Quoted values stay text exactly as written (a game named "1942" stays "1942", an
// install folder "007" stays "007"); only bare values are converted to numbers, flags
// and null. Backslash pairs are kept as written, not unescaped.
//
// Failures never throw: the result carries the error text and a null value.
struct VdfResult {
    nlohmann::ordered_json value;  // the root object on success, null on failure
    QString error;                 // empty on success

    bool ok() const { return error.isEmpty(); }
};

class VdfDecoder {
public:
    // Deepest block nesting accepted below the root.
    static constexpr int maxDepth = 64;

    constexpr VdfDecoder() = default;

    // Decodes the whole text. Error texts:
    //   "Invalid syntax on line N."    a line that is no entry, a line other than "{" after a
    //                                  key alone, a quoted value still open at the end
    //   "Open parentheses somewhere."  a block left open, or a closing brace with no block
    //   "Nesting too deep on line N."  a block opened deeper than maxDepth
    //   "Not a block on line N."       an entry inside a block whose key holds a plain value
    VdfResult convert(const QString& text) const;
};

class VdfCodec {
public:
    constexpr VdfCodec() = default;

    const VdfDecoder& decoder() const { return _decoder; }

private:
    VdfDecoder _decoder;
};

inline constexpr VdfCodec vdfCodec{};

// The text a value read by the decoder stands for: each backslash pair ("\\", "\"",
// "\n", "\t") becomes its character; a backslash before anything else stays.
QString vdfUnescaped(const QString& text);

}  // namespace tavrel
