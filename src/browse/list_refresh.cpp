// SPDX-License-Identifier: MIT
#include "app/form1.h"

void Form1::Dir_HyoziKousin() {}
void Form1::Opt_Click(int) {}
void Form1::Combo1_Click() {}
void Form1::Combo1_KeyDown(int, int) {}
