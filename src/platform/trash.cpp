// SPDX-License-Identifier: MIT
#include "platform/trash.h"

#include "base/error.h"
#include "base/file_names.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// QFile::moveToTrash is not used: in Qt 6.4 it tries new names for the
// information file for ever when the trash refuses to make one (a read-only
// or full trash), which would hold the window for good.

namespace platform {

namespace {

// A file's information file gets a name no other has; after this many
// tries the trash counts as unable to take the file.
constexpr int NameTries = 1000;

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

struct stat statusOf(const QString& path, bool followLink)
{
    struct stat st { };
    const QByteArray name = encodeFileName(path);
    if ((followLink ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st)) != 0)
        st.st_dev = 0, st.st_mode = 0;
    return st;
}

bool makeFolder(const QString& path)
{
    if (::mkdir(encodeFileName(path).constData(), 0700) == 0)
        return true;
    const struct stat st = statusOf(path, false);
    return errno == EEXIST && S_ISDIR(st.st_mode);
}

QString dataHome()
{
    const QString set = qEnvironmentVariable("XDG_DATA_HOME");
    return QDir::isAbsolutePath(set) ? set : QDir::homePath() + QStringLiteral("/.local/share");
}

// The trash for a file in `folder`, made if it is missing; empty when that
// volume has none the user may use.
QString trashFor(const QString& folder)
{
    const QString home = dataHome();
    QDir().mkpath(home);
    const dev_t device = statusOf(folder, true).st_dev;
    if (device != 0 && device == statusOf(home, true).st_dev) {
        const QString trash = home + QStringLiteral("/Trash");
        return makeFolder(trash) ? trash : QString();
    }
    const QString top = QStorageInfo(folder).rootPath();
    if (top.isEmpty())
        return {};
    const QString user = QString::number(::getuid());
    // An administrator's shared trash counts only when it is a real folder
    // with the sticky bit, so that no user can take out another's files.
    const QString shared = QDir(top).filePath(QStringLiteral(".Trash"));
    const struct stat st = statusOf(shared, false);
    if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0 && makeFolder(shared + u'/' + user))
        return shared + u'/' + user;
    const QString own = QDir(top).filePath(QStringLiteral(".Trash-") + user);
    return makeFolder(own) ? own : QString();
}

// Creates the information file under a name that no trashed file has yet:
// its path, or empty with errno set.
QString createInfo(const QString& trash, const QString& name, int& fd)
{
    for (int attempt = 0; attempt < NameTries; ++attempt) {
        const QString unique = attempt == 0 ? name : QStringLiteral("%1.%2").arg(name).arg(attempt);
        QString info = trash + QStringLiteral("/info/") + unique + QStringLiteral(".trashinfo");
        fd = ::open(encodeFileName(info).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            return info;
        if (errno != EEXIST)
            return {};
    }
    errno = EEXIST;
    return {};
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

QByteArray infoText(const QString& original)
{
    return "[Trash Info]\nPath=" + QUrl::toPercentEncoding(original, "/")
        + "\nDeletionDate=" + QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + "\n";
}

bool renameWithoutReplacing(const QString& from, const QString& to)
{
    return ::renameat2(AT_FDCWD, encodeFileName(from).constData(), AT_FDCWD, encodeFileName(to).constData(),
                       RENAME_NOREPLACE)
        == 0;
}

} // namespace

TrashedFile moveToTrash(const QString& path)
{
    const QFileInfo source(path);
    const QString original = source.absoluteFilePath();
    const mode_t mode = statusOf(original, false).st_mode;
    if (mode == 0 || S_ISDIR(mode))
        throw Error(QStringLiteral("no such file"));
    const QString trash = trashFor(source.absolutePath());
    if (trash.isEmpty())
        throw Error(QStringLiteral("no trash on this volume"));
    if (!makeFolder(trash + QStringLiteral("/files")) || !makeFolder(trash + QStringLiteral("/info")))
        throw Error(QStringLiteral("the trash cannot be written: %1").arg(systemReason(errno)));
    int fd = -1;
    const QString info = createInfo(trash, source.fileName(), fd);
    if (info.isEmpty())
        throw Error(QStringLiteral("the trash cannot be written: %1").arg(systemReason(errno)));
    const bool written = writeAll(fd, infoText(original));
    const int writeError = errno;
    ::close(fd);
    const QString inTrash = trash + QStringLiteral("/files/") + QFileInfo(info).completeBaseName();
    if (!written || !renameWithoutReplacing(original, inTrash)) {
        const int error = written ? errno : writeError;
        ::unlink(encodeFileName(info).constData());
        throw Error(error == EXDEV ? QStringLiteral("no trash on this volume")
                                   : QStringLiteral("cannot move it: %1").arg(systemReason(error)));
    }
    return {original, inTrash, info};
}

void restoreFromTrash(const TrashedFile& file)
{
    if (statusOf(file.inTrash, false).st_mode == 0)
        throw Error(QStringLiteral("not in the trash any more"));
    if (!renameWithoutReplacing(file.inTrash, file.original)) {
        const int error = errno;
        throw Error(error == EEXIST ? QStringLiteral("a file of that name is there")
                                    : QStringLiteral("cannot put it back: %1").arg(systemReason(error)));
    }
    ::unlink(encodeFileName(file.info).constData());
}

} // namespace platform
