/*
 * Lists the TavrelGameDao properties in the order the collection binds and reads them as columns.
 * The list is built once on first call and returned by reference for the rest of the process.
 * gameId must stay in it, since the unique index is built on a column of that name.
 */
#include "manager/database/dao/windows_3d_game_dao.h"

namespace tavrel {

const std::vector<PropertyDef<TavrelGameDao>>& CollectionSchema<TavrelGameDao>::properties() {
    using T = TavrelGameDao;
    using namespace schema;
    // The names are the table's column names: a renamed entry gets a new, unset column and leaves
    // the old column's data unread.
    static const std::vector<PropertyDef<T>> props = {
        requiredLong<T, &T::gameId>("gameId"),
        requiredText<T, &T::gameName>("gameName"),
        requiredLong<T, &T::platformType>("platformType"),
        requiredLong<T, &T::gameType>("gameType"),
        requiredLong<T, &T::gameSource>("gameSource"),
        optionalText<T, &T::platformGameId>("platformGameId"),
        optionalText<T, &T::platformGameSubId>("platformGameSubId"),
        optionalText<T, &T::modRelativePath>("modRelativePath"),
        optionalBool<T, &T::useConfigFile>("useConfigFile"),
        optionalLong<T, &T::configPathType>("configPathType"),
        optionalText<T, &T::configUrl>("configUrl"),
        optionalText<T, &T::configRelativePath>("configRelativePath"),
        optionalLong<T, &T::configStateCode>("configStateCode"),
        optionalLong<T, &T::modVersion>("modVersion"),
        optionalLong<T, &T::configVersion>("configVersion"),
        optionalText<T, &T::tutorialUrl>("tutorialUrl"),
        optionalText<T, &T::backgroundImageUrl>("backgroundImageUrl"),
        optionalText<T, &T::coverImageUrl>("coverImageUrl"),
        optionalBool<T, &T::prefer3D>("prefer3D"),
        optionalLong<T, &T::showTag>("showTag"),
    };
    return props;
}

}  // namespace tavrel
