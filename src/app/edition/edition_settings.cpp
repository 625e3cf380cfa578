// The one unit compiled once per edition: it turns the edition's generated header into the
// build texts that Dimension reads.
#include "edition/backend_hosts.h"
#include "edition/dimension.h"
#include "edition_config.h"

namespace tavrel {

const EditionBuildTexts& editionBuildTexts() {
    static const EditionBuildTexts texts{TAVREL_EDITION_REGION, TAVREL_EDITION_BRAND,
                                         TAVREL_EDITION_PRODUCT, TAVREL_EDITION_SERVER_ENV,
                                         TAVREL_EDITION_THEME_COLOR};
    return texts;
}

int editionLocalBackendPort() { return TAVREL_EDITION_LOCAL_BACKEND_PORT; }

}  // namespace tavrel
