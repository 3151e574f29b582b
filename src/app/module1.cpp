// SPDX-License-Identifier: MIT
#include "app/module1.h"

#include "app/form1.h"

// Points the shared viewer state at the window's controls without owning them; createControls()
// must have run.
void Module1::Init_Refs(Form1& window)
{
    CrLf = QStringLiteral("\r\n");
    MainForm = &window;
    ListCtl = {window.Dir1, window.List1, window.Drive1, window.File1};
    PicCtl = {window.Pic[0], window.Pic[1]};
    SortCtl = window.Combo1;
}
