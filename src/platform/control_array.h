// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"

#include <array>

namespace platform {

// Controls of one kind that work together, addressed by index from `First`.
template <class Control, int Count, int First = 0>
class ControlArray {
public:
    Control* operator[](int index) const
    {
        if (index < First || index >= First + Count)
            throw Error(QStringLiteral("control array element %1 does not exist").arg(index));
        return items_[std::size_t(index - First)];
    }
    void set(int index, Control* control) { items_.at(std::size_t(index - First)) = control; }
    static constexpr int first() { return First; }
    static constexpr int last() { return First + Count - 1; }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::array<Control*, Count> items_{};
};

} // namespace platform
