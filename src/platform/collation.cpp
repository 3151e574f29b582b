// SPDX-License-Identifier: MIT
#include "platform/collation.h"

namespace platform {

namespace {

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

qsizetype digitRunEnd(QStringView s, qsizetype from)
{
    while (from < s.size() && isDigit(s[from]))
        ++from;
    return from;
}

qsizetype skipZeros(QStringView s, qsizetype from, qsizetype end)
{
    while (from < end - 1 && s[from] == u'0')
        ++from;
    return from;
}

// Compares two digit runs by value; equal values with more leading zeros sort
// later only at the very end (see compareNames' tie-break), so here they tie.
int compareNumbers(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

} // namespace

QString foldForCollation(QStringView text)
{
    return text.toString().toCaseFolded();
}

int compareFolded(QStringView a, QStringView b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            const qsizetype endA = digitRunEnd(a, i), endB = digitRunEnd(b, j);
            const qsizetype startA = skipZeros(a, i, endA), startB = skipZeros(b, j, endB);
            if (const int c = compareNumbers(a.sliced(startA, endA - startA),
                                             b.sliced(startB, endB - startB)))
                return c;
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

int compareNames(QStringView a, QStringView b)
{
    if (const int c = compareFolded(foldForCollation(a), foldForCollation(b)))
        return c;
    return a.compare(b, Qt::CaseSensitive);
}

} // namespace platform
