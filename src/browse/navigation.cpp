// SPDX-License-Identifier: MIT
#include "app/form1.h"

void Form1::Dir1_Change() {}
void Form1::Drive1_Change() {}
void Form1::Text1_KeyDown(int, int) {}
void Form1::Text1_DblClick() {}
void Form1::DirectDir_Click(int) {}
