// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace platform {

// The names of a folder's files that match one of the ";"-separated wildcard
// patterns (without regard to case) and the attribute switches, in the names'
// collation order. A file is listed when, for each attribute it has, that
// attribute's switch is on: read-only (the owner's write bit is off), hidden
// (the name begins with ".") and system (not a regular file: FIFO, socket,
// device, or a link to nothing). Folders are never listed.
//
// Every change of folder, pattern or switch lists the folder anew; so does
// refresh(). The listing is made when the names are next read.
class FileList : public QObject {
    Q_OBJECT
public:
    explicit FileList(QObject* parent);

    const QString& path() const { return path_; }
    // Throws Error, and keeps the old folder, when `path` can't be listed.
    void setPath(const QString& path);
    const QString& pattern() const { return pattern_; }
    void setPattern(const QString& pattern);
    bool readOnly() const { return readOnly_; }
    void setReadOnly(bool on);
    bool hidden() const { return hidden_; }
    void setHidden(bool on);
    bool system() const { return system_; }
    void setSystem(bool on);
    void refresh() { stale_ = true; }

    // Both throw Error when the folder can't be listed any more.
    int listCount() const;
    QString list(int index) const;
    // Whether the listing holds the file `name` of the folder, told from that
    // file alone: the folder is not listed.
    bool wouldList(const QString& name) const;

private:
    void relistIfStale() const;

    QString path_;
    QString pattern_ = QStringLiteral("*.*");
    bool readOnly_ = true;
    bool hidden_ = false;
    bool system_ = false;
    mutable bool stale_ = true;
    mutable QStringList names_;
};

// Lists the files of `folder` as FileList does; throws Error when the folder
// can't be read.
QStringList listFiles(const QString& folder, const QString& patterns, bool readOnly, bool hidden,
                      bool system);

} // namespace platform
