// SPDX-License-Identifier: MIT
#pragma once

#include "platform/trash.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

class QAction;
class QMenu;
class QPoint;
class QWidget;

namespace platform {

// A mounted volume as the drive selector offers it.
struct Volume {
    QString root;    // absolute, ends in "/" ("/" itself, "/mnt/usb/")
    QString label;   // what the selector shows beside the root; may be empty
    bool ready = true;
};

// Everything the window asks of the desktop that a test must be able to answer
// instead of a person. The defaults talk to the real desktop.
struct Services {
    // Modal; returns when the person has closed it. An empty title means the
    // application title.
    std::function<void(QWidget* parent, const QString& text, const QString& title)> messageBox;
    // Opens the menu at the pointer and returns once it is closed: the chosen
    // action, or nullptr.
    std::function<QAction*(QMenu& menu, const QPoint& globalPos)> popupMenu;
    // Ends the process at once; nothing runs after it.
    std::function<void()> endProgram;
    // The drives of this machine, in the order the selector lists them.
    std::function<QList<Volume>()> volumes;
    // Moves a file to the desktop's trash (see platform::moveToTrash).
    std::function<TrashedFile(const QString& path)> moveToTrash;

    static Services desktop();
};

// Whether the volume mounted at `root` (ending in "/") with that file system
// is a drive: pseudo file systems and the system's runtime mounts are not.
bool isDrive(const QString& root, const QByteArray& fileSystemType);

inline const QString applicationTitle = QStringLiteral("ルカンタ");

} // namespace platform
