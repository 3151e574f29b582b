// SPDX-License-Identifier: MIT
#pragma once

#include "platform/drives.h"

#include <QComboBox>
#include <QListWidget>

namespace platform {

// The drive selector. `drive` reads as the chosen drive's current folder, a
// text the folder tree accepts. Setting it from any path chooses that path's
// drive; a new drive raises `change` before the setter returns, and a path on
// no drive, or on one that is not ready, fails with Error.
class DriveSelector : public QComboBox {
    Q_OBJECT
public:
    DriveSelector(Drives& drives, QWidget* parent);

    QString drive() const;
    void setDrive(const QString& path);

    void showPopup() override;

signals:
    void change();

private:
    void fill(const QString& selectedRoot, const QList<Volume>& volumes);
    QString selectedRoot() const;

    Drives& drives_;
};

// The subfolders of `folder` in the names' collation; none when it can't be
// read.
QStringList subfoldersOf(const QString& folder);

// The folder tree: the path from the drive's root down to the folder, then the
// folder's subfolders. Enter or a double click opens an entry, Backspace the
// folder above. Setting `path` to another folder raises `change` before the
// setter returns; a text that names no folder, or a folder on a drive that is
// not ready, fails with Error and the tree stays where it was. A folder whose
// entries can't be read is shown without subfolders.
class FolderTree : public QListWidget {
    Q_OBJECT
public:
    // Where the subfolders of the folder on show come from: read by the tree
    // as it moves, or given to it from a read of the folder made aside (a
    // large folder takes long to read), the tree showing the path down to
    // the folder alone until then.
    enum class Subfolders { Read, Given };
    FolderTree(Drives& drives, QWidget* parent, Subfolders subfolders = Subfolders::Read);

    const QString& path() const { return path_; }
    void setPath(const QString& path);
    // Whether the subfolders of path() are yet to be given.
    bool owesSubfolders() const { return subfoldersOwed_; }
    // The subfolders of `folder`, read aside: shown while the tree stands on
    // that folder and owes them.
    void setSubfolders(const QString& folder, const QStringList& names);
    // The subfolders read again (or owed again), the folder on show staying
    // as it is.
    void refresh();

signals:
    void change();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Shows path_ on the drive of `root`.
    void fill(const QString& root);
    void addSubfolders(const QStringList& names);

    Drives& drives_;
    const Subfolders subfolders_;
    QString path_;
    bool subfoldersOwed_ = false;
};

} // namespace platform
