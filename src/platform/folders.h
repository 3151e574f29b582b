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

// The folder tree: the path from the drive's root down to the folder, then the
// folder's subfolders. Enter or a double click opens an entry, Backspace the
// folder above. Setting `path` to another folder raises `change` before the
// setter returns; a text that names no folder, or a folder on a drive that is
// not ready, fails with Error and the tree stays where it was. A folder whose
// entries can't be read is shown without subfolders.
class FolderTree : public QListWidget {
    Q_OBJECT
public:
    // With `Later`, the tree starts on the current folder without its
    // subfolders, until listSubfolders(): a large folder is then read once
    // something else is on show.
    enum class Subfolders { Now, Later };
    FolderTree(Drives& drives, QWidget* parent, Subfolders subfolders = Subfolders::Now);

    const QString& path() const { return path_; }
    void setPath(const QString& path);
    // The subfolders left out at the start, unless they are shown already.
    void listSubfolders();
    // The subfolders read again, the folder on show staying as it is.
    void refresh();

signals:
    void change();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Shows path_ on the drive of `root`.
    void fill(const QString& root, Subfolders subfolders = Subfolders::Now);
    void addSubfolders();

    Drives& drives_;
    QString path_;
    bool subfoldersOwed_ = false;
};

} // namespace platform
