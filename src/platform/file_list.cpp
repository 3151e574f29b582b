// SPDX-License-Identifier: MIT
#include "platform/file_list.h"

#include "platform/collation.h"
#include "platform/error.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "platform/folder_reader.h"

#include <QRegularExpression>
#include <sys/stat.h>

namespace platform {

namespace {

// One ";"-separated list of wildcard patterns. "*.ext" patterns, by far the
// most common, are tested as suffixes; the rest through a regular expression.
class PatternSet {
public:
    explicit PatternSet(const QString& patterns)
    {
        QStringList others;
        for (const QString& raw : patterns.split(u';', Qt::SkipEmptyParts)) {
            const QString p = raw.trimmed();
            if (p == u"*" || p == u"*.*")
                matchAll_ = true;
            else if (p.startsWith(u"*.") && !p.sliced(1).contains(u'*') && !p.contains(u'?'))
                suffixes_.append(p.sliced(1));
            else if (!p.isEmpty())
                others.append(QRegularExpression::wildcardToRegularExpression(
                    p, QRegularExpression::UnanchoredWildcardConversion));
        }
        if (!others.isEmpty())
            other_ = QRegularExpression(QStringLiteral("\\A(?:") + others.join(u'|') + QStringLiteral(")\\z"),
                                        QRegularExpression::CaseInsensitiveOption);
    }

    bool matches(const QString& name) const
    {
        if (matchAll_)
            return true;
        for (const QString& suffix : suffixes_) {
            if (name.endsWith(suffix, Qt::CaseInsensitive))
                return true;
        }
        return other_.isValid() && !other_.pattern().isEmpty() && other_.match(name).hasMatch();
    }

private:
    bool matchAll_ = false;
    QStringList suffixes_;
    QRegularExpression other_;
};

enum class Kind { Regular, Folder, System };

Kind kindOf(int dirFd, const dirent& entry, struct stat& st, bool& haveStat)
{
    switch (entry.d_type) {
    case DT_REG: return Kind::Regular;
    case DT_DIR: return Kind::Folder;
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK: return Kind::System;
    default: break;
    }
    // A link, or a file system that does not say: ask for what it leads to.
    haveStat = ::fstatat(dirFd, entry.d_name, &st, 0) == 0;
    if (!haveStat)
        return Kind::System;
    if (S_ISDIR(st.st_mode))
        return Kind::Folder;
    return S_ISREG(st.st_mode) ? Kind::Regular : Kind::System;
}

bool isReadOnly(int dirFd, const dirent& entry, struct stat& st, bool haveStat)
{
    if (!haveStat && ::fstatat(dirFd, entry.d_name, &st, 0) != 0)
        return false;
    return (st.st_mode & S_IWUSR) == 0;
}

} // namespace

QStringList listFiles(const QString& folder, const QString& patterns, bool readOnly, bool hidden,
                      bool system)
{
    FolderReader reader(folder);
    if (!reader.isOpen())
        throw Error(QStringLiteral("cannot list %1").arg(folder));
    const PatternSet patternSet(patterns);
    const int dirFd = reader.fd();
    QStringList names;
    while (const dirent* entry = reader.next()) {
        const char* raw = entry->d_name;
        if (raw[0] == '.' && !hidden)
            continue;
        QString name = decodeFileName(raw);
        if (!patternSet.matches(name))
            continue;
        struct stat st;
        bool haveStat = false;
        const Kind kind = kindOf(dirFd, *entry, st, haveStat);
        if (kind == Kind::Folder || (kind == Kind::System && !system))
            continue;
        if (!readOnly && isReadOnly(dirFd, *entry, st, haveStat))
            continue;
        names.append(std::move(name));
    }
    sortByName(names);
    return names;
}

FileList::FileList(QObject* parent) : QObject(parent) {}

void FileList::setPath(const QString& path)
{
    if (!folderListable(path))
        throw Error(QStringLiteral("cannot list %1").arg(path));
    path_ = path;
    stale_ = true;
}

void FileList::setPattern(const QString& pattern)
{
    pattern_ = pattern;
    stale_ = true;
}

void FileList::setReadOnly(bool on)
{
    readOnly_ = on;
    stale_ = true;
}

void FileList::setHidden(bool on)
{
    hidden_ = on;
    stale_ = true;
}

void FileList::setSystem(bool on)
{
    system_ = on;
    stale_ = true;
}

int FileList::listCount() const
{
    relistIfStale();
    return int(names_.size());
}

QString FileList::list(int index) const
{
    relistIfStale();
    return index >= 0 && index < names_.size() ? names_[index] : QString();
}

// The rules of listFiles, for one name.
bool FileList::wouldList(const QString& name) const
{
    if ((name.startsWith(u'.') && !hidden_) || !PatternSet(pattern_).matches(name))
        return false;
    const QByteArray file = encodeFileName(joinPath(path_, name));
    struct stat st;
    if (::stat(file.constData(), &st) != 0) // a link to nothing is a system file
        return system_ && ::lstat(file.constData(), &st) == 0;
    if (S_ISDIR(st.st_mode) || (!S_ISREG(st.st_mode) && !system_))
        return false;
    return readOnly_ || (st.st_mode & S_IWUSR) != 0;
}

void FileList::relistIfStale() const
{
    if (!stale_)
        return;
    if (path_.isEmpty()) {
        names_.clear();
    } else {
        names_ = listFiles(path_, pattern_, readOnly_, hidden_, system_);
    }
    stale_ = false;
}

} // namespace platform
