// SPDX-License-Identifier: MIT
#pragma once

#include "platform/background_work.h"
#include "platform/collation.h"
#include "platform/name_list.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <vector>

namespace platform {

// What a listing of a folder is asked for: the folder, its ";"-separated
// wildcard patterns and attribute switches (see FileList), and whether each
// file's time is wanted too.
struct ListingRequest {
    QString folder;
    QString patterns = QStringLiteral("*.*");
    bool readOnly = true;
    bool hidden = false;
    bool system = false;
    bool stamps = false;
    bool operator==(const ListingRequest&) const = default;
};

// A folder's listed files in the names' order, each with its last-write
// time in milliseconds since 1970-01-01 UTC when the times were asked for.
struct FolderListing {
    NameList names;
    std::vector<qint64> stamps;
    // Made with the times, so that each name has its time.
    bool timed = false;
    // The folder's subfolders, hidden ones too, in the names' collation, when
    // they were asked for: the folder tree shows them.
    QStringList subfolders;

    // Where the entry of `name` stands in a listing in the names' order, or
    // would stand: its position, and whether it is there.
    struct Place {
        qsizetype position;
        bool listed;
    };
    Place placeOf(QStringView name, const NameCollator& collator) const;
    // The same for a listing newest first, of an entry of that time.
    Place placeOf(qint64 stamp, QStringView name, const NameCollator& collator) const;
    // An entry put in at `position`, its time too when the listing has
    // times; or taken out.
    void insert(qsizetype position, QStringView name, qint64 stamp);
    void remove(qsizetype position);
};

// Lists a folder as FileList does, large folders on several threads, and with
// `withSubfolders` finds its subfolders in the same read; no folder lists
// nothing. Throws Error when the folder can't be read, or when a time was
// asked for and a listed file's can't be read (it went since the folder was
// read). Once `stop` is set, it ends early with a listing nobody should use.
FolderListing listFolder(const ListingRequest& request, const std::atomic<bool>* stop = nullptr,
                         bool withSubfolders = false);

// A listing made with the times, in the names' order, newest first instead,
// and in the names' order where the times are the same.
FolderListing newestFirst(const FolderListing& listing);

// A folder listed by listFolder on a thread of its own from its making, and
// with the times put newest first too, while the window waits for it or goes
// on with events (see BackgroundWork); `first` runs there before the folder
// is read. Its end stops the listing.
class ListingAside {
public:
    ListingAside(const ListingRequest& request, bool withSubfolders, const std::function<void()>& first = {});

    const ListingRequest& request() const { return request_; }
    bool withSubfolders() const { return withSubfolders_; }
    BackgroundWork& work() { return work_; }
    // Once the work has ended without a failure: the listing in the names'
    // order, then (for the times) newest first, each given once.
    FolderListing takeListing() { return std::move(listing_); }
    FolderListing takeNewestFirst() { return std::move(newestFirst_); }

private:
    const ListingRequest request_;
    const bool withSubfolders_;
    FolderListing listing_;
    FolderListing newestFirst_;
    // Last, so that it ends first.
    BackgroundWork work_;
};

// The names of a folder's files that match one of the ";"-separated wildcard
// patterns (without regard to case) and the attribute switches, in the names'
// collation order. A file is listed when, for each attribute it has, that
// attribute's switch is on: read-only (the owner's write bit is off), hidden
// (the name begins with ".") and system (not a regular file: FIFO, socket,
// device, or a link to nothing). Folders are never listed.
//
// Every change of folder, pattern or switch lists the folder anew; so does
// refresh(). The listing is made when the names are next read, or made
// elsewhere from request() and handed in.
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
    void refresh();

    // The listing the folder, patterns and switches ask for now.
    ListingRequest request(bool withStamps) const;
    // Takes a listing made for `madeFor`, unless the folder, patterns or
    // switches have changed since.
    void setListing(const ListingRequest& madeFor, FolderListing listing);

    // Whether the folder is listed anew when the names are next read.
    bool isStale() const { return stale_; }
    // The listing as it is, with a file put in or taken out: see
    // FolderListing.
    FolderListing& listing() { return listing_; }
    const FolderListing& listing() const { return listing_; }

    // All throw Error when the folder can't be listed any more.
    int listCount() const;
    QString list(int index) const;
    const NameList& names() const;
    // The time of the file at `index`, for a listing made with the times.
    qint64 stamp(int index) const { return listing_.stamps[std::size_t(index)]; }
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
    mutable FolderListing listing_;
};

} // namespace platform
