// SPDX-License-Identifier: MIT
#include "platform/collation.h"

#include <QCollator>
#include <algorithm>
#include <iterator>
#include <vector>

namespace platform {

namespace {

QCollator nameCollator()
{
    QCollator collator(QLocale(QLocale::Japanese, QLocale::Japan));
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

struct Keyed {
    QCollatorSortKey key;
    QString text;
};

} // namespace

// A sort key per text, compared as bytes, costs a fraction of comparing the
// texts through the collator at every step of the sort.
void sortByName(QStringList& texts)
{
    const QCollator collator = nameCollator();
    std::vector<Keyed> keyed;
    keyed.reserve(std::size_t(texts.size()));
    std::transform(texts.begin(), texts.end(), std::back_inserter(keyed),
                   [&collator](QString& text) { return Keyed{collator.sortKey(text), std::move(text)}; });
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        const int c = a.key.compare(b.key);
        return c != 0 ? c < 0 : a.text < b.text;
    });
    for (qsizetype i = 0; i < texts.size(); ++i)
        texts[i] = std::move(keyed[std::size_t(i)].text);
}

} // namespace platform
