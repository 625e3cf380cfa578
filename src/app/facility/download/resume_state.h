#pragma once

// What a resume needs to know about a ".part": the URL it came from, the whole file's length
// and the version's validator. Kept beside it as "<name>.part.state", a small JSON object.

#include <QString>
#include <cstdint>
#include <optional>

namespace tavrel::download {

struct ResumeState {
    QString url;
    std::int64_t total = -1;  // -1: not known
    QString validator;        // a strong ETag or a Last-Modified date, as the server sent it

    bool operator==(const ResumeState&) const = default;
};

// None when the file is missing, larger than a state can be, or not such an object.
std::optional<ResumeState> readResumeState(const QString& path);

// Written beside, flushed, then put in place by one replace: a reader sees the old state or
// the new one, never a part of either. It waits for the disk: never call it on the UI thread.
bool writeResumeState(const QString& path, const ResumeState& state);

}  // namespace tavrel::download
