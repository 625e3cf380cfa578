#include "manager/mod/catalogue_read.h"

#include "manager/mod/game_support.h"
#include "manager/mod/windows_3d_mod_list.h"
#include "utils/outside_json.h"

namespace tavrel {

namespace {
CatalogueRead readParsed(OutsideJson<nlohmann::ordered_json> parsed) {
    CatalogueRead out;
    if (!parsed.ok()) {
        out.error = QStringLiteral("the body is not valid JSON: ") + parsed.error;
        return out;
    }
    const auto doc = std::make_shared<const nlohmann::ordered_json>(std::move(*parsed.value));
    out.document = doc;
    out.decoded = jsonExcerpt(*doc);
    ReadResult<TavrelList> current = TavrelList::fromJson(*doc);
    if (current.ok()) {
        out.list = std::move(*current.value);
        return out;
    }
    // The older format. When neither reads it, both errors are told: a current catalogue
    // refused for one field would otherwise be reported by the older reader's first miss.
    ReadResult<Windows3dModListBean> older = Windows3dModListBean::fromJson(*doc);
    if (older.ok())
        out.list = Windows3dModListBeanExt::toTavrelList(*older.value);
    else
        out.error = QStringLiteral("current format: ") + current.error +
                    QStringLiteral("; older format: ") + older.error;
    return out;
}

// What the UI thread would otherwise work out from a large catalogue as it arrives.
void prepare(CatalogueRead& out) {
    if (!out.list) return;
    out.views = std::make_shared<const CatalogueViews>(catalogueViews(*out.list));
    out.gameNames = catalogueGameNames(*out.list);
}
}  // namespace

QString catalogueGameNames(const TavrelList& list) {
    QString out;
    for (const auto& g : list.games) {
        if (g != list.games.front()) out += u',';
        out += g->name;
        out += g->useConfigFile ? QLatin1StringView("|true") : QLatin1StringView("|false");
    }
    return out;
}

CatalogueRead readCatalogue(QByteArray body) {
    CatalogueRead out = readParsed(parseOutsideOrderedJson(body));
    prepare(out);
    return out;
}

CatalogueRead readCatalogueAndLists(CatalogueReadInput input) {
    CatalogueRead out;
    if (input.arriving) {
        out = readParsed(parseOutsideOrderedJson(*input.arriving));
        prepare(out);
    } else {
        out = readCatalogue(std::move(input.body));
    }
    if (input.prepareLists && out.list && out.views)
        out.support = std::make_shared<PreparedSupport>(
            prepareSupport(*out.list, *out.views, std::move(input.lists)));
    return out;
}

}  // namespace tavrel
