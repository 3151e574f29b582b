// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace platform {

// How many parts work over `count` items is split into: one per thread the
// machine runs at once (eight at most), none smaller than a few thousand
// items, so that small work runs on the calling thread alone.
int partsFor(std::size_t count);

// The items [begin, end) of part `part` of `parts` over `count` items.
std::pair<std::size_t, std::size_t> partOf(std::size_t count, int part, int parts);

// Runs work(part) for every part in [0, parts), each on a thread of its own,
// part 0 on the calling thread, and returns when all have ended. The first
// exception a part throws is thrown here once all have ended.
void inParallel(int parts, const std::function<void(int part)>& work);

// Sorts `items` by `less` in `parts` parts (partsFor(items.size()) serves),
// sorted side by side and then merged.
template <class T, class Less>
void sortInParallel(std::vector<T>& items, Less less, int parts)
{
    inParallel(parts, [&](int part) {
        const auto [begin, end] = partOf(items.size(), part, parts);
        std::sort(items.begin() + std::ptrdiff_t(begin), items.begin() + std::ptrdiff_t(end), less);
    });
    if (parts <= 1)
        return;
    std::vector<std::size_t> bounds;
    for (int part = 0; part < parts; ++part)
        bounds.push_back(partOf(items.size(), part, parts).first);
    bounds.push_back(items.size());
    std::vector<T> merged(items.size());
    while (bounds.size() > 2) {
        const int merges = int(bounds.size() - 1) / 2;
        inParallel(merges, [&](int pair) {
            const auto first = items.begin() + std::ptrdiff_t(bounds[2 * pair]);
            const auto middle = items.begin() + std::ptrdiff_t(bounds[2 * pair + 1]);
            const auto last = items.begin() + std::ptrdiff_t(bounds[2 * pair + 2]);
            std::merge(first, middle, middle, last, merged.begin() + std::ptrdiff_t(bounds[2 * pair]), less);
        });
        // An odd part out waits for the next round as it is.
        if ((bounds.size() - 1) % 2)
            std::copy(items.begin() + std::ptrdiff_t(bounds[bounds.size() - 2]), items.end(),
                      merged.begin() + std::ptrdiff_t(bounds[bounds.size() - 2]));
        std::vector<std::size_t> fewer;
        for (std::size_t i = 0; i < bounds.size(); i += 2)
            fewer.push_back(bounds[i]);
        if (fewer.back() != items.size())
            fewer.push_back(items.size());
        bounds = std::move(fewer);
        items.swap(merged);
    }
}

} // namespace platform
