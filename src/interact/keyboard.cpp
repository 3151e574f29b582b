// SPDX-License-Identifier: MIT
#include "app/form1.h"

void Form1::Form_KeyDown(int, int) {}
void Form1::Form_KeyUp(int, int) {}
