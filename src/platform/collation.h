// SPDX-License-Identifier: MIT
#pragma once

#include "platform/name_list.h"

#include <QStringList>
#include <vector>

struct UCollator;

namespace platform {

// The order names are listed in everywhere: the Japanese collation, whatever
// the system's locale, so kana go by sound (hiragana and katakana together),
// letters without regard to case and accents after the plain letter, and
// runs of digits, ASCII or full-width, by their value ("写真２" before
// "写真10"). Names that still compare equal go by their exact text, so the
// order never depends on the order they came in.
//
// One collator serves one thread at a time.
class NameCollator {
public:
    NameCollator();
    ~NameCollator();
    NameCollator(const NameCollator&) = delete;
    NameCollator& operator=(const NameCollator&) = delete;

    // Appends the collation's key of `name` to `keys`: bytes that compare as
    // the names do (up to their exact text), ending in the only 0 byte.
    void appendSortKey(QStringView name, std::vector<unsigned char>& keys) const;
    // Negative, 0 or positive as `a` comes before, as or after `b`.
    int compare(QStringView a, QStringView b) const;

private:
    UCollator* collator_ = nullptr;
};

void sortByName(QStringList& texts);

// The positions of `names` in their order: the first position is that of
// the name that comes first.
std::vector<quint32> nameOrder(const NameList& names);

} // namespace platform
