// SPDX-License-Identifier: MIT
#include "platform/services.h"

#include <QMenu>
#include <QMessageBox>
#include <QStorageInfo>
#include <cstdlib>

namespace platform {

namespace {

// The match is exact. "overlay" and "squashfs" count as pseudo too, so a system whose root is an
// overlay has "/" refused here and put back by mountedVolumes().
bool isPseudoFileSystem(const QByteArray& type)
{
    static const QByteArrayList pseudo = {
        "proc", "sysfs", "cgroup", "cgroup2", "devpts", "devtmpfs", "mqueue", "debugfs",
        "tracefs", "securityfs", "pstore", "bpf", "configfs", "fusectl", "hugetlbfs",
        "autofs", "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs", "overlay", "squashfs",
    };
    return pseudo.contains(type);
}

// "/mnt/usb" becomes "/mnt/usb/" and "/" stays as it is. The prefix tests in isDrive() need that
// last slash: "/proc/" matches, "/process/" does not.
QString asRoot(const QString& path)
{
    return path.endsWith(u'/') ? path : path + u'/';
}

QList<Volume> mountedVolumes()
{
    QList<Volume> result;
    for (const QStorageInfo& info : QStorageInfo::mountedVolumes()) {
        const QString root = asRoot(info.rootPath());
        if (!info.isValid() || !isDrive(root, info.fileSystemType()))
            continue;
        // Where several mounts share one root, the first one listed is kept.
        const bool seen = std::any_of(result.cbegin(), result.cend(),
                                      [&](const Volume& v) { return v.root == root; });
        if (!seen)
            result.append({root, info.name(), info.isReady()});
    }
    // Keeps the list from ever being empty, even when the root's file system type was refused
    // above.
    if (std::none_of(result.cbegin(), result.cend(), [](const Volume& v) { return v.root == u"/"; }))
        result.prepend({QStringLiteral("/"), QString(), true});
    // "/" is a prefix of every other root, so it sorts first.
    std::sort(result.begin(), result.end(),
              [](const Volume& a, const Volume& b) { return a.root < b.root; });
    return result;
}

} // namespace

bool isDrive(const QString& root, const QByteArray& fileSystemType)
{
    // Tested before the path, so a squashfs image under /run/media/ is no drive either.
    if (isPseudoFileSystem(fileSystemType))
        return false;
    // Removable media are mounted under /run/media/<user>/; the rest of /run
    // holds the system's own runtime mounts.
    if (root.startsWith(u"/run/"))
        return root.startsWith(u"/run/media/");
    return !root.startsWith(u"/proc/") && !root.startsWith(u"/sys/");
}

Services Services::desktop()
{
    Services s;
    s.messageBox = [](QWidget* parent, const QString& text, const QString& title) {
        QMessageBox box(QMessageBox::NoIcon, title.isEmpty() ? applicationTitle : title, text,
                        QMessageBox::Ok, parent);
        box.exec();
    };
    s.popupMenu = [](QMenu& menu, const QPoint& globalPos) { return menu.exec(globalPos); };
    // _Exit runs no destructors or atexit handlers and need not flush stdio buffers; whatever must
    // last has to be written before.
    s.endProgram = [] { std::_Exit(0); };
    // The function is stored, not its result, so each call lists the mounts afresh.
    s.volumes = mountedVolumes;
    s.moveToTrash = platform::moveToTrash;
    return s;
}

} // namespace platform
