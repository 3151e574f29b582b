// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QSocketNotifier;

namespace platform {

// Tells what changes in one folder, as the system reports it: the names of
// its entries made, removed, renamed, written and closed, or changed in
// their attributes or times; that subfolders came or went; that names were
// lost because the system's queue of changes overflowed; and that the folder
// itself is gone (removed, moved away or its drive unmounted). What the
// system reports at once comes as one signal. Watching costs nothing while
// nothing changes: one watch on the folder, one on the folder above it for
// the folder's own going.
class FolderWatcher : public QObject {
    Q_OBJECT
public:
    explicit FolderWatcher(QObject* parent);
    ~FolderWatcher() override;

    // Watches `folder` instead of the folder watched so far; the empty text
    // watches none. A folder that can't be watched is not watched.
    void watch(const QString& folder);
    // The folder watched, empty for none.
    const QString& folder() const { return folder_; }

signals:
    // Each name once; `subfolders` when any of them is or was a folder.
    void changed(const QStringList& names, bool subfolders);
    void lost();
    void gone();

private:
    void readChanges();
    void unwatch();
    void drain();

    int queue_ = -1;
    int watch_ = -1;
    // The folder above, for the folder's own removal or renaming.
    int aboveWatch_ = -1;
    QString folder_;
    QString leafName_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace platform
