// SPDX-License-Identifier: MIT
#pragma once

#include "platform/services.h"

#include <QHash>
#include <optional>

namespace platform {

// The drives of the machine (mounted volumes) and the current folder of each.
// A drive's text is its root path. At start the process's current folder is
// its drive's current folder and every other drive's is its root.
class Drives {
public:
    explicit Drives(std::function<QList<Volume>()> source);

    QList<Volume> volumes() const;
    // The volume that holds `path`: the one with the longest root that
    // prefixes it.
    std::optional<Volume> volumeOf(const QString& path) const { return volumeOf(path, volumes()); }

    // The folder the drive `root` last stood on that can still be listed, or
    // the nearest listable folder above it, or the root.
    QString currentFolder(const QString& root) const;
    void setCurrentFolder(const QString& folder) { setCurrentFolder(folder, volumes()); }

    // An absolute, clean form of `path`: relative paths are taken from the
    // process's current folder, and a drive's root ends in "/".
    QString normalized(const QString& path) const { return normalized(path, volumes()); }

    // The same against `volumes` as read once by the caller: reading them
    // asks the system for its mount table, so a step that asks several
    // questions reads them once.
    static std::optional<Volume> volumeOf(const QString& path, const QList<Volume>& volumes);
    static QString normalized(const QString& path, const QList<Volume>& volumes);
    void setCurrentFolder(const QString& folder, const QList<Volume>& volumes);

private:
    std::function<QList<Volume>()> source_;
    QHash<QString, QString> current_;
};

} // namespace platform
