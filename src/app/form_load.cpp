// SPDX-License-Identifier: MIT
#include "app/form1.h"

void Form1::Form_Load()
{
    module.Init_Refs(*this);
    for (int index = 0; index < 4; ++index)
        Opt_Click(index);
    Dir_HyoziKousin();
    module.Status_Show();
    for (const char16_t* order : {u"ファイル名昇順", u"ファイル名降順", u"時刻　新しい順", u"時刻　古い順"})
        Combo1->addEntry(QString::fromUtf16(order));
    // Choosing the first order lists the folder by name, through Combo1_Click.
    Combo1->setListIndex(0);
}
