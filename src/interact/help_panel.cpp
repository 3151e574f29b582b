// SPDX-License-Identifier: MIT
#include "app/form1.h"

void Form1::Help_Mess() {}
void Form1::Picture1_Click() {}
