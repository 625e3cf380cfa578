// The download's head judgement on any head: the first line is the status line, each further
// line a field ("name: value"); the first bytes choose what was asked. It never crashes, a
// refusal gives a reason, a whole file or a continued part never goes past the bound, and a
// continued part ends where the file does, past the byte asked from.
#include <QByteArray>
#include <QList>
#include <cstdint>
#include <cstdlib>

#include "facility/download/download_judge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    using namespace tavrel::download;
    HeadContext asked;
    asked.requestedFrom = data[0] & 1 ? std::int64_t(data[1]) * 1000 + 1 : 0;
    asked.knownTotal = data[0] & 2 ? std::int64_t(data[2]) * 5000 : -1;
    asked.maxBytes = data[0] & 4 ? std::int64_t(data[3]) * 4000 : -1;
    asked.rangeRestarted = data[0] & 8;
    asked.validator = QStringLiteral("\"v1\"");
    const QByteArray text(reinterpret_cast<const char*>(data + 4), qsizetype(size - 4));
    const QList<QByteArray> lines = text.split('\n');
    AnswerHead head;
    head.statusLine = lines.front();
    head.status = head.statusLine.mid(9, 3).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon < 0) continue;
        head.headers.emplace_back(lines[i].left(colon), lines[i].mid(colon + 1));
    }
    const HeadVerdict v = judgeHead(asked, head);
    switch (v.action) {
    case HeadAction::refuse:
    case HeadAction::failAtEnd:
        if (v.text.isEmpty()) std::abort();
        break;
    case HeadAction::writeWhole:
        if (asked.maxBytes >= 0 && v.total > asked.maxBytes) std::abort();
        break;
    case HeadAction::append:
        if (asked.requestedFrom == 0 || v.total <= asked.requestedFrom) std::abort();
        if (asked.maxBytes >= 0 && v.total > asked.maxBytes) std::abort();
        if (asked.knownTotal >= 0 && v.total != asked.knownTotal) std::abort();
        break;
    default:
        break;
    }
    return 0;
}
