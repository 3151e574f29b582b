// SPDX-License-Identifier: MIT
#include "app/module1.h"

#include "app/form1.h"

void Module1::Init_Refs()
{
    CrLf = QStringLiteral("\r\n");
    MainForm = &window_;
    ListCtl = {window_.Dir1, window_.List1, window_.Drive1, window_.File1};
    PicCtl = {window_.Pic[0], window_.Pic[1]};
    SortCtl = window_.Combo1;
}
