// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>

namespace platform {

// Sorts texts in the order names are listed in everywhere: the Japanese
// collation, whatever the system's locale, so kana go by sound (hiragana and
// katakana together), letters without regard to case and accents after the
// plain letter, and runs of digits, ASCII or full-width, by their value
// ("写真２" before "写真10"). Texts that still compare equal go by their exact
// text, so the order never depends on the order they came in.
void sortByName(QStringList& texts);

} // namespace platform
