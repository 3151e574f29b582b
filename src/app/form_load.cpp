// SPDX-License-Identifier: MIT
#include "app/form1.h"

void Form1::Form_Load()
{
    module.Init_Refs();
}
