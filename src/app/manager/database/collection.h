#pragma once

#include <QCoroTask>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "manager/database/schema.h"

namespace tavrel {

class ObjectDatabase;

// Query filters on one property, specialised per record type that has any.
template <class T>
class QueryFilter;

// One typed collection of the open database. Reads can run at any time and each runs as
// its own read transaction; every change must run inside ObjectDatabase::writeTxn, and a
// change outside one fails with DbError. All calls belong to the UI thread.
template <class T>
class Collection {
public:
    using Ptr = std::shared_ptr<T>;
    using List = std::vector<Ptr>;

    Collection(const Collection&) = delete;
    Collection& operator=(const Collection&) = delete;

    // Every stored record in ascending id order, as fresh objects owned by the caller.
    QCoro::Task<List> findAll();
    List findAllNow();

    // Stores the record and writes its id into it (a fresh id for a record that carries
    // kNewRecordId). A stored record with the same unique key is replaced.
    std::int64_t put(T& record);
    // As put for every record, in list order: of two records with the same key the later
    // one stays. Returns the ids in list order.
    std::vector<std::int64_t> putAll(const List& records);
    // Whether a record with that id was removed.
    bool deleteById(std::int64_t id);
    // The number of records removed.
    int deleteAll(const std::vector<std::int64_t>& ids);

    // Only for record types that declare a QueryFilter.
    template <class U = T>
    QueryFilter<U> filter() {
        return QueryFilter<U>(*this);
    }

    // Records whose integer property equals `value`, in id order. `property` must be one of
    // the schema's own names: it is checked against them, never taken from outside.
    List findWhereEqualNow(const char* property, std::int64_t value);

private:
    friend class ObjectDatabase;
    explicit Collection(ObjectDatabase& db);
    void requireWriteTxn(const char* op) const;
    Ptr readRow(const SqliteStatement& stmt) const;

    ObjectDatabase& _db;
    std::string _columns;  // "id", then every property, quoted and comma-separated
    SqliteStatement _insert;
    SqliteStatement _selectAll;
    SqliteStatement _delete;
};

}  // namespace tavrel
