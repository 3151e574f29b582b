// SPDX-License-Identifier: MIT
#include "platform/drives.h"

#include "platform/files.h"

#include <QDir>
#include <algorithm>

namespace platform {

namespace {

bool isUnder(const QString& path, const QString& root)
{
    // Roots end in "/", so "/mnt/usb/" holds "/mnt/usb/a" but not "/mnt/usb2"; the second test
    // admits the root written without its slash.
    return path.startsWith(root) || path + u'/' == root;
}

QString parentOf(const QString& folder)
{
    // A trailing slash is skipped, so "/mnt/usb/" and "/mnt/usb" both give "/mnt".
    const qsizetype slash = folder.lastIndexOf(u'/', folder.endsWith(u'/') ? -2 : -1);
    return slash <= 0 ? QStringLiteral("/") : folder.left(slash);
}

} // namespace

Drives::Drives(std::function<QList<Volume>()> source) : source_(std::move(source))
{
    setCurrentFolder(QDir::currentPath());
}

QList<Volume> Drives::volumes() const
{
    return source_();
}

std::optional<Volume> Drives::volumeOf(const QString& path, const QList<Volume>& volumes)
{
    std::optional<Volume> best;
    for (const Volume& v : volumes) {
        // "/" prefixes every absolute path, so a nested mount must win by length; of equal roots
        // the first stays.
        if (isUnder(path, v.root) && (!best || v.root.size() > best->root.size()))
            best = v;
    }
    return best;
}

QString Drives::currentFolder(const QString& root) const
{
    QString folder = current_.value(root, root);
    // Each step shortens the folder, so the climb ends: from "/mnt/usb/a" it reaches "/mnt/usb",
    // shorter than "/mnt/usb/", and the root is returned without being tested.
    while (folder.size() > root.size() && !folderListable(folder))
        folder = parentOf(folder);
    return folder.size() > root.size() ? folder : root;
}

void Drives::setCurrentFolder(const QString& folder, const QList<Volume>& volumes)
{
    const QString clean = normalized(folder, volumes);
    // A folder on no known volume changes nothing.
    if (const std::optional<Volume> volume = volumeOf(clean, volumes))
        current_.insert(volume->root, clean);
}

QString Drives::normalized(const QString& path, const QList<Volume>& volumes)
{
    const QString clean = QDir::cleanPath(QDir(QDir::currentPath()).absoluteFilePath(path));
    // cleanPath() drops the trailing slash, so a mount's root gets it back here; "/" keeps its
    // own.
    const auto root = std::find_if(volumes.cbegin(), volumes.cend(),
                                   [&clean](const Volume& v) { return clean + u'/' == v.root; });
    return root == volumes.cend() ? clean : root->root;
}

} // namespace platform
