// SPDX-License-Identifier: MIT
#include "platform/files.h"

#include "base/error.h"
#include "base/file_names.h"
#include "platform/folder_reader.h"

#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A zero character would end the name early and give another file's answer.
bool isPathText(const QString& path)
{
    return !path.isEmpty() && !path.contains(QChar(0));
}

// False for a path that isPathText refuses, with errno left untouched, so errno tells the reason
// only for a path that passed that test. stat follows links, so a link to nothing fails here.
bool statPath(const QString& path, struct stat& st)
{
    return isPathText(path) && ::stat(encodeFileName(path).constData(), &st) == 0;
}

} // namespace

bool fileExists(const QString& path)
{
    struct stat st;
    return statPath(path, st) && S_ISREG(st.st_mode);
}

bool folderExists(const QString& path)
{
    struct stat st;
    return statPath(path, st) && S_ISDIR(st.st_mode);
}

bool folderListable(const QString& path)
{
    // Opening the folder is the test itself, so the answer takes in the permissions as they are
    // now.
    return isPathText(path) && FolderReader(path).isOpen();
}

QString unreadableReason(const QString& path)
{
    struct stat st;
    if (!statPath(path, st))
        return QString::fromLocal8Bit(std::strerror(isPathText(path) ? errno : ENOENT));
    // Listing a folder takes the read right, reaching its entries the search right as well.
    const int access = S_ISDIR(st.st_mode) ? R_OK | X_OK : R_OK;
    if (::access(encodeFileName(path).constData(), access) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return {};
}

std::int64_t stampMilliseconds(std::int64_t seconds, std::int64_t nanoseconds)
{
    // A file system may hold times far beyond any calendar; they go to the ends.
    constexpr std::int64_t farthest = std::numeric_limits<std::int64_t>::max() / 1000 - 1;
    // The clamp comes before the multiplication, which could otherwise overflow; the second kept
    // back at each end leaves room for the nanoseconds. Before 1970 the sum still rounds down: -1
    // s and 500'000'000 ns give -1000 + 500 = -500.
    return std::clamp(seconds, -farthest, farthest) * 1000 + nanoseconds / 1'000'000;
}

std::int64_t lastWriteTime(const QString& path)
{
    struct stat st;
    // lstat asks about the link itself where following it led nowhere.
    if (!statPath(path, st) && ::lstat(encodeFileName(path).constData(), &st) != 0)
        throw Error(QStringLiteral("cannot read the time of %1").arg(path));
    return stampMilliseconds(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

QString specialFolderPath(int folderId)
{
    QStandardPaths::StandardLocation location;
    switch (folderId) {
    case shell_folder::Documents: location = QStandardPaths::DocumentsLocation; break;
    case shell_folder::Desktop: location = QStandardPaths::DesktopLocation; break;
    case shell_folder::Pictures: location = QStandardPaths::PicturesLocation; break;
    default: return QString();
    }
    return QStandardPaths::writableLocation(location);
}

QString joinPath(const QString& folder, const QString& name)
{
    // An empty folder counts as one without a slash: "" and "c" give "/c".
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

} // namespace platform
