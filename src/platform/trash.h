// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace platform {

// A file in the desktop's trash: where it came from, where it lies now, and
// its information file, which names the first and dates the move.
struct TrashedFile {
    QString original;
    QString inTrash;
    QString info;
};

// Moves the file at `path` into the trash of the desktop's trash
// specification: the home trash for a file on the volume of the user's data
// folder, otherwise that volume's own ($top/.Trash/UID, where an
// administrator made one, or $top/.Trash-UID). Nothing is ever deleted: a
// file that no trash on its own volume can take stays where it is, and
// Error says why. The file keeps its inode, so its time stamps stay.
TrashedFile moveToTrash(const QString& path);

// Puts a trashed file back where it came from and drops its information
// file. Never replaces a file of that name that came meanwhile: Error then,
// and the trash keeps the file.
void restoreFromTrash(const TrashedFile& file);

} // namespace platform
