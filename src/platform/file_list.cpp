// SPDX-License-Identifier: MIT
#include "platform/file_list.h"

#include "base/error.h"
#include "base/file_names.h"
#include "platform/collation.h"
#include "platform/files.h"
#include "platform/folder_reader.h"
#include "platform/parallel.h"

#include <QRegularExpression>
#include <cstring>
#include <malloc.h>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace platform {

namespace {

// One ";"-separated list of wildcard patterns. "*.ext" patterns, by far the
// most common, are tested as suffixes; the rest through a regular expression.
class PatternSet {
public:
    // Splits the list once, so that each test is cheap. "*.tar.gz" is kept as the suffix
    // ".tar.gz", while "a*.txt" becomes part of the regular expression. "*.*" counts as
    // everything, so it also takes names without a dot. A list that is empty or all blanks leaves
    // nothing set and matches no name.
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
        // The alternatives come unanchored, so the group is needed: without it "\A" would bind
        // only to the first one and "\z" only to the last, and the others would match in the
        // middle of a name.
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
        // An empty regular expression is valid and would match every name, so it is ruled out
        // before the match.
        return other_.isValid() && !other_.pattern().isEmpty() && other_.match(name).hasMatch();
    }

private:
    bool matchAll_ = false;
    QStringList suffixes_;
    QRegularExpression other_;
};

// System stands for whatever is neither a regular file nor a folder once links are followed, and
// for what can't be looked up at all.
enum class Kind { Regular, Folder, System };

// The type that came with the directory entry settles most cases without a system call. `st` is
// filled only when `haveStat` comes back true; the caller hands both on to isReadOnly(), which
// then need not ask again.
Kind kindOf(int dirFd, const char* name, unsigned char type, struct stat& st, bool& haveStat)
{
    switch (type) {
    case DT_REG: return Kind::Regular;
    case DT_DIR: return Kind::Folder;
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK: return Kind::System;
    default: break;
    }
    // A link, or a file system that does not say: ask for what it leads to.
    haveStat = ::fstatat(dirFd, name, &st, 0) == 0;
    if (!haveStat)
        return Kind::System;
    if (S_ISDIR(st.st_mode))
        return Kind::Folder;
    return S_ISREG(st.st_mode) ? Kind::Regular : Kind::System;
}

// An entry that can't be looked up counts as writable, so a link to nothing is held back by the
// system switch alone. Only the owner's bit decides: mode 0444 is read-only, 0644 is not, whoever
// runs the program.
bool isReadOnly(int dirFd, const char* name, struct stat& st, bool haveStat)
{
    if (!haveStat && ::fstatat(dirFd, name, &st, 0) != 0)
        return false;
    return (st.st_mode & S_IWUSR) == 0;
}

// The folder's entries as read, "." and ".." left out: each name's bytes,
// ending in 0, in one buffer.
struct Entries {
    std::vector<char> bytes;
    struct Entry {
        quint32 start;
        unsigned char type;
    };
    std::vector<Entry> entries;

    // Where the name of entry `index` starts; past the end for the last.
    std::size_t startOf(std::size_t index) const
    {
        // With the names "a" and "bc" the buffer holds 5 bytes and the starts are 0 and 2;
        // startOf(2) gives 5, so the difference of two starts is the size of the range between
        // them, even at the end.
        return index < entries.size() ? entries[index].start : bytes.size();
    }
};

// How many entries go by between two looks at the stop flag.
constexpr std::size_t StopCheckInterval = 1024;

bool stopped(const std::atomic<bool>* stop)
{
    // No flag means that the work can't be stopped. Relaxed order is enough, as the flag only cuts
    // work short and no other data is read on the strength of it.
    return stop && stop->load(std::memory_order_relaxed);
}

// When stopped it returns the entries read so far; listInOrder() looks at the flag again and
// throws such a partial result away.
Entries readEntries(FolderReader& reader, const std::atomic<bool>* stop)
{
    Entries read;
    while (const dirent* entry = reader.next()) {
        const char* name = entry->d_name;
        read.entries.push_back({quint32(read.bytes.size()), entry->d_type});
        read.bytes.insert(read.bytes.end(), name, name + std::strlen(name) + 1);
        if (read.entries.size() % StopCheckInterval == 0 && stopped(stop))
            break;
    }
    return read;
}

// The time of a listed file, asked for by its full path. A link to nothing
// is still a listed file: it has the link's own time.
qint64 stampOf(const std::string& path, const QString& folder, const char* name)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 && ::lstat(path.c_str(), &st) != 0)
        throw Error(QStringLiteral("cannot read the time of %1").arg(joinPath(folder, decodeFileName(name))));
    return stampMilliseconds(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// The entries [begin, end) that the request lists, in the order read, and
// with `withSubfolders` the subfolders among them.
FolderListing listPart(const ListingRequest& request, const Entries& read, int dirFd, std::size_t begin,
                       std::size_t end, const std::atomic<bool>* stop, bool withSubfolders)
{
    // Each part builds a set of its own, so the threads share no regular expression.
    const PatternSet patterns(request.patterns);
    std::string path = encodeFileName(request.folder).toStdString();
    if (!path.ends_with('/'))
        path += '/';
    // The folder's part of the path stays in the buffer; for each timed file the text is cut back
    // to this length and the name put after it.
    const std::size_t folderLength = path.size();
    FolderListing part;
    // A name has no more characters than bytes.
    part.names.reserve(qsizetype(end - begin), qsizetype(read.startOf(end) - read.startOf(begin)));
    if (request.stamps)
        part.stamps.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        if ((i - begin) % StopCheckInterval == 0 && stopped(stop))
            return {};
        const char* raw = read.bytes.data() + read.entries[i].start;
        struct stat st;
        bool haveStat = false;
        std::optional<Kind> kind;
        // Subfolders are wanted whatever their name, so the kind is found before the hidden and
        // pattern tests. Without them it is asked for only once the name has passed, which spares
        // a system call for entries of unknown type that would be dropped anyway.
        if (withSubfolders) {
            kind = kindOf(dirFd, raw, read.entries[i].type, st, haveStat);
            if (*kind == Kind::Folder) {
                part.subfolders.append(decodeFileName(raw));
                continue;
            }
        }
        if (raw[0] == '.' && !request.hidden)
            continue;
        const QString name = decodeFileName(raw);
        if (!patterns.matches(name))
            continue;
        if (!kind)
            kind = kindOf(dirFd, raw, read.entries[i].type, st, haveStat);
        if (*kind == Kind::Folder || (*kind == Kind::System && !request.system))
            continue;
        if (!request.readOnly && isReadOnly(dirFd, raw, st, haveStat))
            continue;
        // Every test that can drop the entry stands above this. A time and its name are therefore
        // added together, and stamps[i] stays the time of names[i].
        if (request.stamps) {
            path.resize(folderLength);
            path += raw;
            part.stamps.push_back(stampOf(path, request.folder, raw));
        }
        part.names.append(name);
    }
    return part;
}

// The memory a large listing worked in goes back to the system once it is
// freed; otherwise the allocator keeps it for the process, scattered over
// the threads' heaps, and the next large listing takes as much again.
void giveBackFreedMemory(std::size_t names)
{
    constexpr std::size_t ManyNames = 50'000;
    if (names >= ManyNames)
        ::malloc_trim(0);
}

// The folder is read on the calling thread; its entries are then filtered
// and their times read in parts side by side, and the names put in order.
FolderListing listInOrder(const ListingRequest& request, const std::atomic<bool>* stop, bool withSubfolders)
{
    // Declared outside the block below, so that the parts outlive the reader and the raw entries,
    // which are freed before the joined lists are built. The reader has to stay open until the
    // parts are done, as they look entries up through its descriptor.
    std::vector<FolderListing> parts;
    {
        FolderReader reader(request.folder);
        if (!reader.isOpen())
            throw Error(QStringLiteral("cannot list %1").arg(request.folder));
        const Entries read = readEntries(reader, stop);
        const std::size_t count = read.entries.size();
        const int partCount = partsFor(count);
        // Sized before the threads start: each writes only its own slot, so no lock is needed, and
        // joining the slots by index gives back the order read.
        parts.resize(std::size_t(partCount));
        inParallel(partCount, [&](int part) {
            const auto [begin, end] = partOf(count, part, partCount);
            parts[std::size_t(part)] = listPart(request, read, reader.fd(), begin, end, stop, withSubfolders);
        });
    }
    // A stopped part returns nothing while others may be complete, so the whole result is dropped
    // rather than joined with gaps.
    if (stopped(stop))
        return {};

    QStringList subfolders;
    for (const FolderListing& part : parts)
        subfolders += part.subfolders;
    sortByName(subfolders);
    FolderListing asRead;
    qsizetype names = 0, characters = 0;
    for (const FolderListing& part : parts) {
        names += part.names.size();
        characters += part.names.characterCount();
    }
    asRead.names.reserve(names, characters);
    asRead.stamps.reserve(std::size_t(request.stamps ? names : 0));
    for (FolderListing& part : parts) {
        for (qsizetype i = 0; i < part.names.size(); ++i)
            asRead.names.append(part.names.at(i));
        asRead.stamps.insert(asRead.stamps.end(), part.stamps.begin(), part.stamps.end());
        // Each part is freed as soon as it is copied, so that the parts and the joined list are
        // not both held in full.
        part = {};
    }
    FolderListing listing;
    listing.timed = request.stamps;
    listing.subfolders = std::move(subfolders);
    listing.names.reserve(names);
    listing.stamps.reserve(asRead.stamps.size());
    // The order is a list of positions in `asRead`, which lets names and times move together.
    // Names b, a with times 20, 10 give the positions 1, 0 and so a, b with 10, 20.
    for (const quint32 position : nameOrder(asRead.names)) {
        listing.names.append(asRead.names, position);
        if (request.stamps)
            listing.stamps.push_back(asRead.stamps[position]);
    }
    return listing;
}

} // namespace

FolderListing listFolder(const ListingRequest& request, const std::atomic<bool>* stop, bool withSubfolders)
{
    if (request.folder.isEmpty())
        return {};
    // The work is in a function of its own so that its buffers are already freed when the memory
    // is given back on the next line.
    FolderListing listing = listInOrder(request, stop, withSubfolders);
    giveBackFreedMemory(std::size_t(listing.names.size()));
    return listing;
}

FolderListing newestFirst(const FolderListing& listing)
{
    struct Stamped {
        qint64 stamp;
        quint32 position;
    };
    std::vector<Stamped> stamped;
    stamped.reserve(listing.stamps.size());
    for (std::size_t i = 0; i < listing.stamps.size(); ++i)
        stamped.push_back({listing.stamps[i], quint32(i)});
    const auto newerFirst = [](const Stamped& a, const Stamped& b) {
        // Positions follow the names' order, so they settle equal times, and no two entries
        // compare equal: the result is the same however the sort is split. Times 5, 9, 5 give the
        // positions 1, 0, 2.
        return a.stamp != b.stamp ? a.stamp > b.stamp : a.position < b.position;
    };
    sortInParallel(stamped, newerFirst, partsFor(stamped.size()));
    FolderListing byTime;
    byTime.names.reserve(qsizetype(stamped.size()));
    byTime.stamps.reserve(stamped.size());
    for (const Stamped& entry : stamped) {
        byTime.names.append(listing.names, entry.position);
        byTime.stamps.push_back(entry.stamp);
    }
    byTime.timed = true;
    stamped = {};
    giveBackFreedMemory(byTime.stamps.size());
    return byTime;
}

// The thread's work uses the other members through `this`, so they must be constructed before
// `work_`, which the order of declaration sees to. `first` is captured by copy, since the caller's
// function may be gone by the time it runs.
ListingAside::ListingAside(const ListingRequest& request, bool withSubfolders, const std::function<void()>& first)
    : request_(request), withSubfolders_(withSubfolders), work_([this, first](const std::atomic<bool>& stop) {
          if (first)
              first();
          listing_ = listFolder(request_, &stop, withSubfolders_);
          if (request_.stamps && !stop)
              newestFirst_ = newestFirst(listing_);
      })
{
}

// A binary search for the first name that does not sort before `name`; the listing must be in the
// order of the same collator. In a, c, e the name d gets position 2, not listed. Whether it is
// listed is told by the exact text, not by the collation.
FolderListing::Place FolderListing::placeOf(QStringView name, const NameCollator& collator) const
{
    qsizetype low = 0, high = names.size();
    while (low < high) {
        const qsizetype middle = low + (high - low) / 2;
        if (collator.compare(names.at(middle), name) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return {low, low < names.size() && names.at(low) == name};
}

FolderListing::Place FolderListing::placeOf(qint64 stamp, QStringView name, const NameCollator& collator) const
{
    qsizetype low = 0, high = names.size();
    while (low < high) {
        const qsizetype middle = low + (high - low) / 2;
        const qint64 at = stamps[std::size_t(middle)];
        // Later times stand first, and names decide among equal ones, as newestFirst() orders
        // them. With times 9, 5, 5 and names b, a, c, an entry b of time 5 gets position 2,
        // between a and c. The listing must have been made with times.
        if (at > stamp || (at == stamp && collator.compare(names.at(middle), name) < 0))
            low = middle + 1;
        else
            high = middle;
    }
    return {low, low < names.size() && stamps[std::size_t(low)] == stamp && names.at(low) == name};
}

// The position should come from the placeOf() that fits the listing's order, or later searches go
// wrong. Times are touched only in a timed listing, where both lists must stay equally long.
void FolderListing::insert(qsizetype position, QStringView name, qint64 stamp)
{
    if (timed)
        stamps.insert(stamps.begin() + position, stamp);
    names.insert(position, name);
}

void FolderListing::remove(qsizetype position)
{
    if (timed)
        stamps.erase(stamps.begin() + position);
    names.remove(position);
}

FileList::FileList(QObject* parent) : QObject(parent) {}

void FileList::setPath(const QString& path)
{
    // Checked before anything is changed, so a throw leaves the old folder and its listing as they
    // were.
    if (!folderListable(path))
        throw Error(QStringLiteral("cannot list %1").arg(path));
    path_ = path;
    stale_ = true;
}

// Like the other setters it only marks the listing stale, so several changes in a row cost a
// single reading of the folder.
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

// The names listed before are of no more use.
void FileList::refresh()
{
    listing_ = {};
    stale_ = true;
}

ListingRequest FileList::request(bool withStamps) const
{
    // The values are given by position and must follow the order of the fields in ListingRequest;
    // the three switches are all bool, so a swap would still compile.
    return {path_, pattern_, readOnly_, hidden_, system_, withStamps};
}

void FileList::setListing(const ListingRequest& madeFor, FolderListing listing)
{
    // Built with the same wish for times as `madeFor`, so that only the folder, patterns and
    // switches can make the two differ. A listing that comes too late is dropped, and the present
    // one stays as it is, stale or not.
    ListingRequest now = request(madeFor.stamps);
    if (madeFor != now)
        return;
    listing_ = std::move(listing);
    stale_ = false;
}

int FileList::listCount() const
{
    return int(names().size());
}

QString FileList::list(int index) const
{
    const NameList& listed = names();
    // An index out of range gives a null string; reading the names first may list the folder and
    // throw.
    return index >= 0 && index < listed.size() ? listed.at(index).toString() : QString();
}

// Can list the folder although const, which is why the listing and its stale mark are mutable. The
// reference is to the list held here, whose content changes with the next listing.
const NameList& FileList::names() const
{
    relistIfStale();
    return listing_.names;
}

// The rules of listFolder, for one name.
bool FileList::wouldList(const QString& name) const
{
    if ((name.startsWith(u'.') && !hidden_) || !PatternSet(pattern_).matches(name))
        return false;
    const QByteArray file = encodeFileName(joinPath(path_, name));
    struct stat st;
    if (::stat(file.constData(), &st) != 0) // a link to nothing is a system file
        return system_ && ::lstat(file.constData(), &st) == 0;
    // stat() has followed links, so a link to a folder is turned down as a folder, just as in
    // kindOf().
    if (S_ISDIR(st.st_mode) || (!S_ISREG(st.st_mode) && !system_))
        return false;
    return readOnly_ || (st.st_mode & S_IWUSR) != 0;
}

void FileList::relistIfStale() const
{
    if (!stale_)
        return;
    // Made without times, so stamp() may be asked only while a timed listing from setListing() is
    // held. If this throws, the mark stays set and the next reading of the names tries again.
    listing_ = listFolder(request(false));
    stale_ = false;
}

} // namespace platform
