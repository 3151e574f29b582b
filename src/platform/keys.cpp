// SPDX-License-Identifier: MIT
#include "platform/keys.h"

#include <QKeyEvent>

namespace platform {

namespace {

// Translates Qt's keys, mouse buttons and modifiers into the numeric codes that the rest of the
// program compares. virtualKey() is the way in for keys: a keypad event goes to keypadKey() first,
// and what that does not know falls through to plainKey(). The two mark an unknown key
// differently, with -1 to pass it on and 0 for no code at all. Nothing here keeps state.
int keypadKey(int key)
{
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return vk::Numpad0 + (key - Qt::Key_0);
    switch (key) {
    // The keypad's operators have codes of their own; the same characters typed on the main keys
    // get 0 from plainKey().
    case Qt::Key_Asterisk: return 106;
    case Qt::Key_Plus: return 107;
    case Qt::Key_Minus: return 109;
    case Qt::Key_Period: return 110;
    case Qt::Key_Slash: return 111;
    case Qt::Key_Enter: return vk::Return;
    // Navigation keys on the keypad end here: Home with Num Lock off carries the keypad modifier
    // too, and plainKey() then gives vk::Home.
    default: return -1;
    }
}

int plainKey(int key)
{
    // Qt numbers the letters, digits and function keys in unbroken runs, so an offset is enough:
    // Key_C is 2 past Key_A and gives 'A' + 2 = 67. Shift makes no difference to a letter's key.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return 'A' + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return '0' + (key - Qt::Key_0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return vk::F1 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Backspace: return vk::Back;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as Backtab. Both give one code, and the Shift is told apart through
    // shiftState().
    case Qt::Key_Backtab: return vk::Tab;
    case Qt::Key_Return:
    case Qt::Key_Enter: return vk::Return;
    case Qt::Key_Shift: return vk::Shift;
    case Qt::Key_Control: return vk::Control;
    case Qt::Key_Alt: return vk::Menu;
    case Qt::Key_Escape: return vk::Escape;
    case Qt::Key_Space: return vk::Space;
    case Qt::Key_PageUp: return vk::Prior;
    case Qt::Key_PageDown: return vk::Next;
    case Qt::Key_End: return vk::End;
    case Qt::Key_Home: return vk::Home;
    case Qt::Key_Left: return vk::Left;
    case Qt::Key_Up: return vk::Up;
    case Qt::Key_Right: return vk::Right;
    case Qt::Key_Down: return vk::Down;
    case Qt::Key_Insert: return vk::Insert;
    case Qt::Key_Delete: return vk::Delete;
    default: return 0;
    }
}

} // namespace

int virtualKey(const QKeyEvent& event)
{
    // Qt gives the same key() for a 5 on the keypad and on the main row; only this modifier
    // separates vk::Numpad0 + 5 from '5'.
    if (event.modifiers().testFlag(Qt::KeypadModifier)) {
        if (const int code = keypadKey(event.key()); code >= 0)
            return code;
    }
    return plainKey(event.key());
}

int mouseButton(Qt::MouseButton button)
{
    // Expects a single button. Further ones, such as back and forward, give 0.
    switch (button) {
    case Qt::LeftButton: return LeftButton;
    case Qt::RightButton: return RightButton;
    case Qt::MiddleButton: return MiddleButton;
    default: return 0;
    }
}

int shiftState(Qt::KeyboardModifiers modifiers)
{
    // The masks add up, so Ctrl+Shift gives CtrlMask | ShiftMask. Other modifiers, such as Meta
    // and the keypad's, are left out.
    return (modifiers.testFlag(Qt::ShiftModifier) ? ShiftMask : 0)
         | (modifiers.testFlag(Qt::ControlModifier) ? CtrlMask : 0)
         | (modifiers.testFlag(Qt::AltModifier) ? AltMask : 0);
}

} // namespace platform
