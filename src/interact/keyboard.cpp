// SPDX-License-Identifier: MIT
#include "app/form1.h"

#include "base/error.h"
#include "platform/desktop.h"
#include "platform/keys.h"

#include <algorithm>
#include <iterator>

namespace {

using namespace platform;

enum class Request { HorizontalScroll, VerticalScroll, FileStep };

// The navigation keys of keyboard mode: the request each makes when pressed,
// cleared again when it is released.
struct NavigationKey {
    int code;
    Request request;
    qint32 value;
};

constexpr NavigationKey navigationKeys[] = {
    {vk::Down, Request::VerticalScroll, +1},
    {vk::Up, Request::VerticalScroll, -1},
    {vk::Right, Request::HorizontalScroll, +1},
    {vk::Left, Request::HorizontalScroll, -1},
    // Page Up and keypad 1 go to the previous file, Page Down and keypad 0 to
    // the next.
    {vk::Prior, Request::FileStep, -1},
    {vk::Numpad1, Request::FileStep, -1},
    {vk::Next, Request::FileStep, +1},
    {vk::Numpad0, Request::FileStep, +1},
};

// A press that waited longer than this behind the loads before it steps
// without loading.
constexpr int CatchUpMs = 50;

constexpr int CopyKey = 'C';
constexpr int PasteKey = 'V';
constexpr int UndoKey = 'Z';

const NavigationKey* navigationKey(int code)
{
    const auto* found = std::find_if(std::begin(navigationKeys), std::end(navigationKeys),
                                     [code](const NavigationKey& key) { return key.code == code; });
    return found == std::end(navigationKeys) ? nullptr : found;
}

qint32& requestOf(Module1& module, Request request)
{
    switch (request) {
    case Request::HorizontalScroll: return module.ScrollDir[0];
    case Request::VerticalScroll: return module.ScrollDir[1];
    case Request::FileStep: break;
    }
    return module.FileStep;
}

// Puts the source picture on the clipboard. When that fails the person is
// told so, and the key's handling ends: false.
bool copiedToClipboard(Form1& form)
{
    try {
        form.copyPicture();
        return true;
    } catch (const Error&) {
        form.showMessage(QStringLiteral("クリップボードが画像以外のデータです"), applicationTitle);
        return false;
    }
}


// Loads held back for the length of a scope (see Module1::deferLoads).
class LoadsDeferred {
public:
    LoadsDeferred(Module1& module, bool on) : module_(module) { module_.deferLoads(on); }
    ~LoadsDeferred() { module_.deferLoads(false); }
    LoadsDeferred(const LoadsDeferred&) = delete;
    LoadsDeferred& operator=(const LoadsDeferred&) = delete;

private:
    Module1& module_;
};

} // namespace

// Seen before the focused control gets the key. F1, F9, F11 and F12 act in
// either mode; the navigation, clipboard and trash keys only in keyboard mode,
// where every key then re-places the picture, rewrites the status line and
// lets waiting events run. Keys that come meanwhile are handled after this one.
void Form1::Form_KeyDown(int KeyCode, int Shift)
{
    // Presses of F1 waiting behind this one toggle the panel with it: an
    // even count of them all leaves it as it is.
    if (KeyCode == vk::F1 && (1 + takeWaitingPresses(vk::F1)) % 2 == 1)
        Help_Mess();
    if (KeyCode == vk::F11)
        toggleFullScreen();
    if (KeyCode == vk::F9) {
        endProgram();
        return;
    }
    if (KeyCode == vk::F12)
        Pic_Click(0);
    if (module.KeyMode == 0) {
        // F12 may have ended keyboard mode with a picture still owed.
        catchUpUnlessLoadsWait();
        return;
    }

    const NavigationKey* key = navigationKey(KeyCode);
    if (key) {
        requestOf(module, key->request) = key->value;
    } else if (KeyCode == CopyKey) {
        if (!copiedToClipboard(*this))
            return;
    } else if (KeyCode == PasteKey) {
        module.FromClipboard = 1;
        // V pressed again, or a file step, while this one waited: what the
        // clipboard holds would show only until that press loads.
        const LoadsDeferred deferred(module, pressWaitingLoads());
        module.Image_Load();
    } else if (KeyCode == vk::Delete) {
        trashChosenFile();
    } else if (KeyCode == UndoKey && (Shift & CtrlMask) != 0) {
        undoTrash();
    }
    {
        const LoadsDeferred deferred(module, key && isKeyWaitingLongerThan(CatchUpMs));
        module.View_Scroll();
    }
    module.Status_Show();
    letEventsRunBetweenKeys();
    catchUpUnlessLoadsWait();
    LastListIndex = List1->listIndex();
}

// The last press of those waiting shows the picture they stepped to.
void Form1::catchUpUnlessLoadsWait()
{
    if (!pressWaitingLoads())
        module.catchUp();
}

// A file step or V in keyboard mode, counting the switches of mode by F12 on
// the way to it.
bool Form1::pressWaitingLoads() const
{
    bool keyboardMode = module.KeyMode != 0;
    return anyWaitingPress([&](int code) {
        if (code == vk::F12) {
            keyboardMode = !keyboardMode;
            return false;
        }
        const NavigationKey* key = navigationKey(code);
        return keyboardMode && ((key && key->request == Request::FileStep) || code == PasteKey);
    });
}

// The navigation keys of keyboard mode: a file step, or a push past a
// gauge's end, moves in the list.
bool Form1::keyNeedsList(int KeyCode) const
{
    return module.KeyMode != 0 && navigationKey(KeyCode);
}

void Form1::Form_KeyUp(int KeyCode, int /*Shift*/)
{
    if (const NavigationKey* key = navigationKey(KeyCode))
        requestOf(module, key->request) = 0;
}
