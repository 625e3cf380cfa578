#pragma once

// Readable failure output for texts: the test framework prints a QString as its text in
// quotes. One definition for every test source that wants it, so sources compiled together
// in one unit share it.

#include <QString>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
