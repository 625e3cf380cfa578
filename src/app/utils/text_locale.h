#pragma once

#include <QString>

namespace tavrel {

// Whether a character-set name (as nl_langinfo(CODESET) gives it) is UTF-8.
bool isUtf8CodeSet(const QString& codeSet);

// C libraries that take file names as multibyte text (the media-information library among
// them) convert through the C locale's LC_CTYPE. Started without a UTF-8 environment (no
// LANG, as services and CI runs often are), that is "C" and every non-ASCII name fails to
// open. When the current code set is not UTF-8, LC_CTYPE alone becomes "C.UTF-8"; every
// other category stays, so number formatting (LC_NUMERIC "C") is untouched. Returns true
// when it changed the locale. Nothing to do on Windows, whose calls are UTF-16.
bool ensureUtf8CharacterType();

}  // namespace tavrel
