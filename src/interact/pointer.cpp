// SPDX-License-Identifier: MIT
#include "app/form1.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/keys.h"

using platform::LeftButton;
using platform::RightButton;

void Form1::Form_MouseDown(int Button, int, float, float)
{
    if (Button == RightButton)
        popupMenu(*Data_Menu);
}

void Form1::Pic_MouseDown(int, int Button, int, float, float)
{
    if (Button == RightButton)
        popupMenu(*Data_Menu);
}

void Form1::Form_Drop(const QString& Path)
{
    openPath(Path);
}

void Form1::List1_Click()
{
    // Following the folder sets LastListIndex when it moves the chosen row, say from 5 to 6, so a
    // click event for row 6 then loads nothing again.
    if (List1->listIndex() != LastListIndex)
        List1_MouseDown(LeftButton, 0, 0, 0);
    LastListIndex = List1->listIndex();
}

void Form1::List1_MouseDown(int Button, int, float, float)
{
    if (Button == RightButton)
        return;
    // V sets this to 1; it is cleared before Image_Load so that the load is for the chosen entry.
    module.FromClipboard = 0;
    List1->setToolTipText(List1->list(List1->listIndex()));
    module.View_Scroll();
    module.Image_Load();
    // Placed again for the new picture's size, so it sits where the gauges say.
    module.View_Scroll();
    module.Status_Show();
}

void Form1::Pic_Click(int)
{
    // Hiding the frame makes KeyMode nonzero, which lets Form_KeyDown take the navigation and
    // clipboard keys; at 0 it stops after F1, F9 and F12.
    if (Frame1->isVisible()) {
        Frame1->hide();
        module.KeyMode = -1;
    } else {
        Frame1->show();
        module.KeyMode = 0;
    }
}

void Form1::Check1_Click(int)
{
    Pic[1]->setFocus();
}

void Form1::SizeAwase_Click(int)
{
    module.View_Scroll();
    module.Image_Load();
    module.View_Scroll();
    Pic[1]->setFocus();
    // The reload may have reset the gauges.
    module.Status_Show();
}

bool Form1::chooseEntry(const QString& name)
{
    // The list's own texts, compared where they are: copying each one held
    // the window's thread up to 10 ms in a folder of 100,000 files.
    const platform::NameList& listed = List1->names();
    for (qsizetype row = 0; row < listed.size(); ++row) {
        if (listed.at(row) == name) {
            List1->setListIndex(int(row));
            return true;
        }
    }
    return false;
}

void Form1::Data_Copy_Click(int Index)
{
    if (Index == 1) {
        // With nothing chosen the clipboard keeps what it holds.
        if (List1->listIndex() >= 0)
            platform::setClipboardText(platform::joinPath(Dir1->path(), List1->list(List1->listIndex())));
    } else {
        copyPicture();
    }
}

void Form1::copyPicture()
{
    // Emptied first, so a failure in the next call loses the old contents; copiedToClipboard
    // catches that Error for the C key.
    platform::clearClipboard();
    platform::setClipboardPicture(Pic[0]->heldPicture());
}
