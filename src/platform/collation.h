// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringView>

namespace platform {

// The order of names everywhere they are listed: letters without regard to
// case, runs of digits by their value ("img2" before "img10"), and, where two
// names are still equal, their exact text, so the order never depends on the
// order the file system returns them in.
//
// `folded` texts are what foldForCollation() gives; folding once per name and
// comparing the folded forms keeps sorting large lists cheap.
QString foldForCollation(QStringView text);
int compareFolded(QStringView a, QStringView b);
int compareNames(QStringView a, QStringView b);
inline bool nameLess(QStringView a, QStringView b) { return compareNames(a, b) < 0; }

} // namespace platform
