// The catalogue reader on any body: decoding never crashes, a refused document gives a reason,
// a read catalogue's trace text stays within its cap, and every game read has an id.
#include <QByteArray>
#include <cstdint>
#include <cstdlib>

#include "manager/mod/catalogue_read.h"
#include "utils/outside_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    const tavrel::CatalogueRead read = tavrel::readCatalogue(body);
    if (read.list.has_value() == read.error.has_value()) std::abort();
    if (read.error && read.error->isEmpty()) std::abort();
    // The cut text may end in the one-character mark.
    if (std::size_t(read.decoded.toUtf8().size()) > tavrel::kJsonExcerptBytes + 3) std::abort();
    if (read.list)
        for (const auto& game : read.list->games)
            if (!game) std::abort();
    return 0;
}
