// SPDX-License-Identifier: MIT
#include "platform/files.h"

#include "platform/error.h"
#include "platform/file_names.h"
#include "platform/folder_reader.h"

#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A zero character would end the name early and give another file's answer.
bool isPathText(const QString& path)
{
    return !path.isEmpty() && !path.contains(QChar(0));
}

bool statPath(const QString& path, struct stat& st)
{
    return isPathText(path) && ::stat(encodeFileName(path).constData(), &st) == 0;
}

void putDigits(QChar*& out, long value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        out[i] = QChar(char16_t(u'0' + value % 10));
        value /= 10;
    }
    out += width;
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
    return isPathText(path) && FolderReader(path).isOpen();
}

QString unreadableReason(const QString& path)
{
    struct stat st;
    if (!statPath(path, st))
        return QString::fromLocal8Bit(std::strerror(isPathText(path) ? errno : ENOENT));
    const int access = S_ISDIR(st.st_mode) ? R_OK | X_OK : R_OK;
    if (::access(encodeFileName(path).constData(), access) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return {};
}

std::int64_t lastWriteTime(const QString& path)
{
    // A link to nothing is still a listed file: it has the link's own time.
    struct stat st;
    if (!statPath(path, st) && ::lstat(encodeFileName(path).constData(), &st) != 0)
        throw Error(QStringLiteral("cannot read the time of %1").arg(path));
    return std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

QString sortableTimeText(std::int64_t nanosecondsSinceEpoch)
{
    std::int64_t seconds = nanosecondsSinceEpoch / 1'000'000'000;
    std::int64_t rest = nanosecondsSinceEpoch % 1'000'000'000;
    if (rest < 0) {
        rest += 1'000'000'000;
        --seconds;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // Years before 1 or after 9999 cannot keep the fixed width; clamp them so
    // the order stays right at the ends.
    const long year = std::clamp<long>(tm.tm_year + 1900L, 0, 9999);
    QString text(23, Qt::Uninitialized);
    QChar* out = text.data();
    putDigits(out, year, 4);
    *out++ = u'-';
    putDigits(out, tm.tm_mon + 1, 2);
    *out++ = u'-';
    putDigits(out, tm.tm_mday, 2);
    *out++ = u' ';
    putDigits(out, tm.tm_hour, 2);
    *out++ = u':';
    putDigits(out, tm.tm_min, 2);
    *out++ = u':';
    putDigits(out, tm.tm_sec, 2);
    *out++ = u'.';
    putDigits(out, long(rest / 1'000'000), 3);
    return text;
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
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

} // namespace platform
