// SPDX-License-Identifier: MIT
#include "platform/files.h"

#include "platform/error.h"

#include <QFile>
#include <QStandardPaths>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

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
    if (!isPathText(path))
        return false;
    DIR* dir = ::opendir(encodeFileName(path).constData());
    if (!dir)
        return false;
    ::closedir(dir);
    return true;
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

QString sortableTimeText(std::int64_t ns)
{
    std::int64_t seconds = ns / 1'000'000'000;
    std::int64_t rest = ns % 1'000'000'000;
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
    case 5: location = QStandardPaths::DocumentsLocation; break;
    case 16: location = QStandardPaths::DesktopLocation; break;
    case 39: location = QStandardPaths::PicturesLocation; break;
    default: return QString();
    }
    return QStandardPaths::writableLocation(location);
}

QString joinPath(const QString& folder, const QString& name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

} // namespace platform

namespace platform {

namespace {

// Length of the valid UTF-8 sequence at `s`, or 0.
int utf8SequenceLength(const unsigned char* s, std::size_t available)
{
    const unsigned char c = s[0];
    int length;
    char32_t minimum;
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0) { length = 2; minimum = 0x80; }
    else if ((c & 0xF0) == 0xE0) { length = 3; minimum = 0x800; }
    else if ((c & 0xF8) == 0xF0) { length = 4; minimum = 0x10000; }
    else return 0;
    if (std::size_t(length) > available)
        return 0;
    char32_t code = c & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (s[i] & 0x3F);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return code < minimum || code > 0x10FFFF || surrogate ? 0 : length;
}

bool isEscapedByte(QChar c) { return c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF; }

} // namespace

QString decodeFileName(const char* bytes)
{
    const std::size_t size = std::strlen(bytes);
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t i = 0;
    while (i < size && utf8SequenceLength(s + i, size - i) > 0)
        i += std::size_t(utf8SequenceLength(s + i, size - i));
    if (i == size)
        return QString::fromUtf8(bytes, qsizetype(size));
    QString name;
    for (i = 0; i < size;) {
        if (const int length = utf8SequenceLength(s + i, size - i)) {
            name += QString::fromUtf8(bytes + i, length);
            i += std::size_t(length);
        } else {
            name += QChar(char16_t(0xDC00 + s[i]));
            ++i;
        }
    }
    return name;
}

QByteArray encodeFileName(const QString& name)
{
    if (std::none_of(name.cbegin(), name.cend(), isEscapedByte))
        return name.toUtf8();
    QByteArray bytes;
    qsizetype runStart = 0;
    for (qsizetype i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !isEscapedByte(name[i]))
            continue;
        bytes += QStringView(name).sliced(runStart, i - runStart).toUtf8();
        if (i < name.size())
            bytes += char(name[i].unicode() - 0xDC00);
        runStart = i + 1;
    }
    return bytes;
}

} // namespace platform
