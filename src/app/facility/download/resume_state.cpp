/*
 * Reads and writes the resume state, a JSON object of url, total and validator, through the
 * platform file seam. Reading caps the file at kMaxStateBytes and takes each key only when it has
 * the right type, so missing or mistyped keys keep the struct's defaults. Writing puts the text
 * into "<path>.tmp", flushes it, and moves it over the path; on any failure the temporary file is
 * deleted.
 */
#include "facility/download/resume_state.h"

#include <QByteArray>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/seam/files.h"
#include "utils/outside_json.h"

namespace tavrel::download {

namespace {

using platform::filesApi;
using platform::Handle;

std::u16string w(const QString& s) { return s.toStdU16String(); }

// Far beyond a real state (a URL, a number and a validator).
constexpr qsizetype kMaxStateBytes = 1 << 16;

}  // namespace

std::optional<ResumeState> readResumeState(const QString& path) {
    auto& f = filesApi();
    const Handle h = f.createFileW(w(path).c_str(), platform::kGENERIC_READ,
                                   platform::kFILE_SHARE_READ, platform::kOPEN_EXISTING, 0);
    if (h == platform::kINVALID_FILE_HANDLE) return std::nullopt;
    QByteArray text;
    char buffer[4096];
    std::uint32_t n = 0;
    bool tooLarge = false;
    // Ends on a failed read or on n == 0, the end of the file.
    while (f.readFile(h, buffer, sizeof buffer, &n) && n > 0) {
        // Checked before appending: a file of exactly 65536 bytes is read whole, one of 65537
        // gives none.
        if (text.size() + qsizetype(n) > kMaxStateBytes) {
            tooLarge = true;
            break;
        }
        text.append(buffer, static_cast<qsizetype>(n));
    }
    f.closeHandle(h);
    if (tooLarge) return std::nullopt;
    const auto parsed = parseOutsideOrderedJson(text);
    // Anything but an object, such as an array, gives none; an object with none of the keys gives
    // a default state with total -1.
    if (!parsed.ok() || !parsed.value->is_object()) return std::nullopt;
    const nlohmann::ordered_json& o = *parsed.value;
    ResumeState s;
    if (const auto it = o.find("url"); it != o.end() && it->is_string())
        s.url = QString::fromStdString(it->get<std::string>());
    // A float total is truncated toward zero, so 1048576.0 reads as 1048576.
    if (const auto it = o.find("total"); it != o.end() && it->is_number()) {
        // Earlier states wrote the total as a double; either form reads.
        s.total = it->is_number_float() ? static_cast<std::int64_t>(it->get<double>())
                                        : it->get<std::int64_t>();
    }
    if (const auto it = o.find("validator"); it != o.end() && it->is_string())
        s.validator = QString::fromStdString(it->get<std::string>());
    return s;
}

bool writeResumeState(const QString& path, const ResumeState& s) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["url"] = s.url.toStdString();
    o["total"] = s.total;
    o["validator"] = s.validator.toStdString();
    // Compact output; the replace handler puts U+FFFD for invalid UTF-8 instead of throwing.
    const std::string text =
        o.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    const QString temp = path + QStringLiteral(".tmp");
    auto& f = filesApi();
    // No sharing, and CREATE_ALWAYS truncates a temporary file left by an earlier failed write.
    const Handle h =
        f.createFileW(w(temp).c_str(), platform::kGENERIC_WRITE, 0, platform::kCREATE_ALWAYS, 0);
    if (h == platform::kINVALID_FILE_HANDLE) return false;
    std::uint32_t n = 0;
    // A short write counts as a failure, and the flush comes before the move so the moved file's
    // bytes are already on disk.
    bool ok = f.writeFile(h, text.data(), static_cast<std::uint32_t>(text.size()), &n) &&
              n == static_cast<std::uint32_t>(text.size()) && f.flushFileBuffers(h);
    f.closeHandle(h);
    // The move runs only after the handle is closed; WRITE_THROUGH makes it return once the rename
    // is on disk.
    ok = ok &&
         f.moveFileExW(w(temp).c_str(), w(path).c_str(),
                       platform::kMOVEFILE_REPLACE_EXISTING | platform::kMOVEFILE_WRITE_THROUGH);
    if (!ok) f.deleteFileW(w(temp).c_str());
    return ok;
}

}  // namespace tavrel::download
