// SPDX-License-Identifier: MIT
#include "platform/guard.h"

#include <QLoggingCategory>

namespace platform {

// Logs at debug level what guard() has caught. The category starts at warnings, so nothing is
// printed unless logging rules turn it on.
Q_LOGGING_CATEGORY(lcGuard, "rukanta.guard", QtWarningMsg)

void reportEscaped(const char* what) noexcept
{
    qCDebug(lcGuard, "contained: %s", what);
}

} // namespace platform
