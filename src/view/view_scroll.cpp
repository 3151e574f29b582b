// SPDX-License-Identifier: MIT
#include "app/form1.h"

void Module1::View_Scroll() {}
void Form1::Form_Resize() {}
