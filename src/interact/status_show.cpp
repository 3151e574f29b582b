// SPDX-License-Identifier: MIT
#include "app/form1.h"

void Module1::Status_Show() {}
