#pragma once

#include <QString>
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace tavrel {

// Sort key of one display name.
struct SortInfo {
    // 0: starts with a Latin letter A-Z/a-z; 1: starts with a Chinese character
    // (U+4E00..U+9FA5); 2: anything else, or the name is empty.
    int type = 2;
    // One lower-case character: the letter, the pinyin initial, or the first UTF-16 code
    // unit. Empty for an empty name or when no pinyin initial is found.
    QString key;

    bool operator==(const SortInfo&) const = default;
};

SortInfo getSortInfo(const QString& name);

// By type (0, 1, 2), then by key in UTF-16 code-unit order. Equal keys compare equal, so
// sort with a stable sort to keep the incoming order among them.
bool sortInfoLess(const SortInfo& a, const SortInfo& b);

// Stable-sorts `items` (a std::vector or QList) by the sort key of `nameOf(item)`. Each
// name's key is worked out once.
template <typename Container, typename NameOf>
void stableSortByName(Container& items, NameOf nameOf) {
    std::vector<std::pair<SortInfo, std::size_t>> keyed;
    keyed.reserve(static_cast<std::size_t>(items.size()));
    for (std::size_t i = 0; i < static_cast<std::size_t>(items.size()); ++i) {
        keyed.emplace_back(getSortInfo(nameOf(items[i])), i);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return sortInfoLess(a.first, b.first); });
    Container sorted;
    sorted.reserve(items.size());
    for (const auto& k : keyed) sorted.push_back(std::move(items[k.second]));
    items = std::move(sorted);
}

}  // namespace tavrel
