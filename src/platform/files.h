// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <cstdint>

namespace platform {

// True only for an existing regular file, or a link to one.
bool fileExists(const QString& path);
// True only for an existing folder, or a link to one.
bool folderExists(const QString& path);
// An existing folder whose entries can be read.
bool folderListable(const QString& path);
// Why `path` can't be read (for a folder: entered and listed), in the
// system's words; empty when it can.
QString unreadableReason(const QString& path);

// A file's time as the lists order files by it: milliseconds since
// 1970-01-01 UTC, rounded down.
std::int64_t stampMilliseconds(std::int64_t seconds, std::int64_t nanoseconds);

// Last-write time of the file at `path`, as stampMilliseconds gives it; for
// a link to nothing, the link's own. Throws Error when the path names
// nothing that can be queried.
std::int64_t lastWriteTime(const QString& path);

// The desktop's shell folder ids.
namespace shell_folder {
inline constexpr int Documents = 5, Desktop = 16, Pictures = 39;
}

// The desktop's folder for a shell folder id. Empty for any other id or
// where the desktop names none.
QString specialFolderPath(int folderId);

// "/a/b" + "c" gives "/a/b/c"; "/" + "c" gives "/c".
QString joinPath(const QString& folder, const QString& name);

} // namespace platform
