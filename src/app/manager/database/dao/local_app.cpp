/*
 * Declares how a LocalApp maps onto its table's columns and runs the game list's query on select.
 * The property list is built once and kept for the process, and it fixes each column's name and
 * kind. The collection builds its insert, select and table creation from it, so an added name gets
 * a new column on an older file, and a renamed one starts unset.
 */
#include "manager/database/dao/local_app.h"

namespace tavrel {

const std::vector<PropertyDef<LocalApp>>& CollectionSchema<LocalApp>::properties() {
    using T = LocalApp;
    using namespace schema;
    static const std::vector<PropertyDef<T>> props = {
        requiredText<T, &T::appId>("appId"),
        requiredText<T, &T::appName>("appName"),
        requiredText<T, &T::version>("version"),
        optionalBool<T, &T::select>("select"),
        optionalBool<T, &T::newInstalled>("newInstalled"),
        optionalLong<T, &T::installTimeMillis>("installTimeMillis"),
        optionalLong<T, &T::addTimeMillis>("addTimeMillis"),
        requiredLong<T, &T::platformType>("platformType"),
        optionalText<T, &T::imageUri>("imageUri"),
        optionalText<T, &T::configurationImageUri>("configurationImageUri"),
        optionalText<T, &T::bgImageUri>("bgImageUri"),
        optionalText<T, &T::configurationBackgroundUri>("configurationBackgroundUri"),
        optionalText<T, &T::headerImageUri>("headerImageUri"),
        optionalText<T, &T::iconPath>("iconPath"),
        optionalBool<T, &T::smallIcon>("smallIcon"),
        optionalText<T, &T::installPath>("installPath"),
        optionalText<T, &T::launchCmd>("launchCmd"),
        optionalText<T, &T::launchParams>("launchParams"),
        optionalText<T, &T::uninstallCmd>("uninstallCmd"),
        optionalText<T, &T::exeBaseName>("exeBaseName"),
        optionalBool<T, &T::use3D>("use3D"),
        optionalText<T, &T::exeDesc>("exeDesc"),
        optionalText<T, &T::exeProduceName>("exeProduceName"),
        optionalText<T, &T::exeCopyright>("exeCopyright"),
        optionalText<T, &T::exeOriginName>("exeOriginName"),
    };
    return props;
}

QCoro::Task<Collection<LocalApp>::List> LocalAppQuery::findAll() {
    // True compares with 1 and false with 0; rows whose select column is NULL never match under
    // SQL's =. select must stay an integer-kind property above, or findWhereEqualNow throws
    // DbError.
    co_return _c.findWhereEqualNow("select", _value ? 1 : 0);
}

}  // namespace tavrel
