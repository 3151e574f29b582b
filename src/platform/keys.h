// SPDX-License-Identifier: MIT
#pragma once

#include <Qt>

class QKeyEvent;

namespace platform {

// Key codes as the window's key events deliver them (the desktop's virtual-key
// numbering), and the shift state as a bit set.
namespace vk {
inline constexpr int Back = 8, Tab = 9, Return = 13, Shift = 16, Control = 17, Menu = 18, Escape = 27, Space = 32,
                     Prior = 33, Next = 34, End = 35, Home = 36, Left = 37, Up = 38, Right = 39, Down = 40, Insert = 45,
                     Delete = 46, Numpad0 = 96, Numpad1 = 97, F1 = 112, F9 = 120, F11 = 122, F12 = 123;
}
inline constexpr int ShiftMask = 1, CtrlMask = 2, AltMask = 4;
// Mouse buttons as the pointer events deliver them; 0 for any other.
inline constexpr int LeftButton = 1, RightButton = 2, MiddleButton = 4;

// 0 for a key that has no code.
int virtualKey(const QKeyEvent& event);
int shiftState(Qt::KeyboardModifiers modifiers);
int mouseButton(Qt::MouseButton button);

} // namespace platform
