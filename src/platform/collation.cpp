// SPDX-License-Identifier: MIT
#include "platform/collation.h"

#include "platform/parallel.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unicode/ucol.h>

namespace platform {

namespace {

// A name's sort key, with eight of its bytes as one number: those after the
// bytes that every key of the list begins with (the same few letters and
// digits, as often as not). Most comparisons end there, without reaching
// for the rest of the key.
struct Keyed {
    quint64 head;
    const unsigned char* key;
    quint32 position;
    // Where the key starts in its part's buffer, until that has all its keys.
    quint32 keyStart;
};

quint64 headOf(const unsigned char* key, std::size_t skipped)
{
    key += skipped;
    quint64 head = 0;
    for (int i = 0; i < 8; ++i) {
        head = (head << 8) | *key;
        if (*key)
            ++key;
    }
    return head;
}

// How many bytes `a` and `b` begin with alike, at most `limit`.
std::size_t commonLength(const unsigned char* a, const unsigned char* b, std::size_t limit)
{
    std::size_t length = 0;
    while (length < limit && a[length] && a[length] == b[length])
        ++length;
    return length;
}

// The keys of the names at [begin, end), into `arena`; returns how many
// bytes they all begin with alike.
std::size_t keyPart(const NameList& names, std::size_t begin, std::size_t end, std::vector<unsigned char>& arena,
                    std::vector<Keyed>& keyed)
{
    const NameCollator collator;
    // A Latin letter or a digit takes about a byte of key, and a key ends in
    // a few bytes of its levels; the rest grows the buffer as it must.
    qsizetype characters = 0;
    for (std::size_t i = begin; i < end; ++i)
        characters += names.at(qsizetype(i)).size();
    arena.reserve(std::size_t(characters) + 8 * (end - begin));
    for (std::size_t i = begin; i < end; ++i) {
        keyed[i].keyStart = quint32(arena.size());
        collator.appendSortKey(names.at(qsizetype(i)), arena);
    }
    std::size_t common = std::numeric_limits<std::size_t>::max();
    for (std::size_t i = begin; i < end; ++i) {
        keyed[i].key = arena.data() + keyed[i].keyStart;
        keyed[i].position = quint32(i);
        common = commonLength(keyed[begin].key, keyed[i].key, common);
    }
    return common;
}

// The keys of all names, each part of them keyed on a thread of its own
// into a buffer of its own, with their heads.
struct SortKeys {
    std::vector<Keyed> keyed;
    std::vector<std::vector<unsigned char>> buffers;
    // The bytes every key begins with.
    std::size_t common = 0;
};

SortKeys sortKeysOf(const NameList& names)
{
    const std::size_t count = std::size_t(names.size());
    const int parts = partsFor(count);
    SortKeys keys{std::vector<Keyed>(count), std::vector<std::vector<unsigned char>>(std::size_t(parts))};
    std::vector<std::size_t> commons(static_cast<std::size_t>(parts));
    inParallel(parts, [&](int part) {
        const auto [begin, end] = partOf(count, part, parts);
        commons[std::size_t(part)] = keyPart(names, begin, end, keys.buffers[std::size_t(part)], keys.keyed);
    });
    keys.common = count ? commons[0] : 0;
    for (int part = 1; part < parts; ++part)
        keys.common = commonLength(keys.keyed[0].key, keys.keyed[partOf(count, part, parts).first].key,
                                   std::min(keys.common, commons[std::size_t(part)]));
    inParallel(parts, [&](int part) {
        const auto [begin, end] = partOf(count, part, parts);
        for (std::size_t i = begin; i < end; ++i)
            keys.keyed[i].head = headOf(keys.keyed[i].key, keys.common);
    });
    return keys;
}

} // namespace

// The collation's settings are those Qt's ICU collator takes for a Japanese
// locale, numbers by value and case left out: every list, of files and of
// folders, keeps the order people saw.
NameCollator::NameCollator()
{
    UErrorCode status = U_ZERO_ERROR;
    collator_ = ucol_open("ja", &status);
    if (U_FAILURE(status)) {
        collator_ = nullptr;
        return;
    }
    ucol_setAttribute(collator_, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
    ucol_setAttribute(collator_, UCOL_STRENGTH, UCOL_SECONDARY, &status);
    ucol_setAttribute(collator_, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    ucol_setAttribute(collator_, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
}

NameCollator::~NameCollator()
{
    if (collator_)
        ucol_close(collator_);
}

// Without the collation's data every key is empty, and names go by their
// exact text alone.
void NameCollator::appendSortKey(QStringView name, std::vector<unsigned char>& keys) const
{
    const std::size_t start = keys.size();
    if (!collator_) {
        keys.push_back(0);
        return;
    }
    const auto* text = reinterpret_cast<const UChar*>(name.utf16());
    // Most keys take little more room than their name has characters.
    keys.resize(start + std::size_t(name.size()) * 2 + 16);
    int32_t size
        = ucol_getSortKey(collator_, text, int32_t(name.size()), keys.data() + start, int32_t(keys.size() - start));
    if (std::size_t(size) > keys.size() - start) {
        keys.resize(start + std::size_t(size));
        size = ucol_getSortKey(collator_, text, int32_t(name.size()), keys.data() + start, size);
    }
    keys.resize(start + std::size_t(size));
}

int NameCollator::compare(QStringView a, QStringView b) const
{
    if (collator_) {
        const UCollationResult order
            = ucol_strcoll(collator_, reinterpret_cast<const UChar*>(a.utf16()), int32_t(a.size()),
                           reinterpret_cast<const UChar*>(b.utf16()), int32_t(b.size()));
        if (order != UCOL_EQUAL)
            return order;
    }
    return a.compare(b);
}

void sortByName(QStringList& texts)
{
    NameList names;
    names.reserve(texts.size());
    for (const QString& text : texts)
        names.append(text);
    QStringList sorted;
    sorted.reserve(texts.size());
    for (const quint32 position : nameOrder(names))
        sorted.append(std::move(texts[position]));
    texts = std::move(sorted);
}

std::vector<quint32> nameOrder(const NameList& names)
{
    SortKeys keys = sortKeysOf(names);
    const auto inOrder = [&names, common = keys.common](const Keyed& a, const Keyed& b) {
        if (a.head != b.head)
            return a.head < b.head;
        const auto* restOfA = reinterpret_cast<const char*>(a.key + common);
        if (const int byKey = std::strcmp(restOfA, reinterpret_cast<const char*>(b.key + common)))
            return byKey < 0;
        if (const int byText = names.at(a.position).compare(names.at(b.position)))
            return byText < 0;
        return a.position < b.position;
    };
    sortInParallel(keys.keyed, inOrder, partsFor(keys.keyed.size()));
    std::vector<quint32> order(keys.keyed.size());
    std::transform(keys.keyed.begin(), keys.keyed.end(), order.begin(),
                   [](const Keyed& entry) { return entry.position; });
    return order;
}

} // namespace platform
