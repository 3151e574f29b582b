// SPDX-License-Identifier: MIT
#pragma once

// The sort selector's entries, as its listIndex gives them.
enum SortOrder { NoOrder = -1, NameAscending = 0, NameDescending = 1, NewestFirst = 2, OldestFirst = 3 };

inline bool isTimeOrder(int order)
{
    return order == NewestFirst || order == OldestFirst;
}

// Whether List1 holds File1's names, or List2's, last first.
inline bool isBackwards(int order)
{
    return order == NameDescending || order == OldestFirst;
}
