// SPDX-License-Identifier: MIT
#include "app/form1.h"

void Form1::Form_MouseDown(int, int, float, float) {}
void Form1::List1_Click() {}
void Form1::List1_MouseDown(int, int, float, float) {}
void Form1::Pic_Click(int) {}
void Form1::Check1_Click(int) {}
void Form1::SizeAwase_Click(int) {}
void Form1::Data_Copy_Click(int) {}
