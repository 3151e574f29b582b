// SPDX-License-Identifier: MIT
#include "platform/folder_watcher.h"

#include "base/file_names.h"

#include <QFileInfo>
#include <QSet>
#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

// Entries made, removed and renamed, and the folder's own going, are the
// folder's events; an entry written and closed, or changed in its attributes,
// is the entry's own, and watching those marks every entry of the folder. A
// file is reported once it is written and closed, not at every write, so
// that a picture is never read half written.
constexpr uint32_t InTheFolder
    = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t OfItsEntries = IN_CLOSE_WRITE | IN_ATTRIB | IN_ONLYDIR | IN_MASK_ADD;
// A folder that some process stands in (the viewer's own start folder, a
// shell's) reports its own removal only once nobody does; the folder above
// reports it at once.
constexpr uint32_t AboveTheFolder = IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

constexpr uint32_t WatchedGoes = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

// The system hears only of the changes made through this machine's own
// mount of these: another client's never reach the queue.
bool othersChangeUnheard(std::int64_t fileSystemType)
{
    switch (fileSystemType) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case FUSE_SUPER_MAGIC:
    case V9FS_MAGIC:
    case CEPH_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case AFS_FS_MAGIC:
    case CODA_SUPER_MAGIC:
    case NCP_SUPER_MAGIC:
    case OCFS2_SUPER_MAGIC: return true;
    default: return false;
    }
}

// A change time this recent may be shared by a change yet to come in the
// same tick of the file system's clock (a whole second on some servers), so
// the folder is listed anew at the next look as well.
constexpr std::chrono::nanoseconds Settled = std::chrono::seconds(2);

// The system is out of what a watch takes, for now.
bool exhausted(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOSPC || error == ENOMEM;
}

} // namespace

FolderWatcher::System FolderWatcher::System::real()
{
    System system;
    system.openQueue = [] { return ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC); };
    system.addWatch = ::inotify_add_watch;
    system.fileSystemType = [](const char* folder) -> std::optional<std::int64_t> {
        struct statfs about;
        if (::statfs(folder, &about) != 0)
            return std::nullopt;
        return std::int64_t(about.f_type);
    };
    return system;
}

FolderWatcher::FolderWatcher(QObject* parent, System system)
    : QObject(parent), system_(std::move(system)), mounts_(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC))
{
    // The mount table tells of every mount and unmount by an exception on its
    // file: one at or above the folder may put another folder at its path.
    if (mounts_ >= 0) {
        mountsNotifier_ = new QSocketNotifier(mounts_, QSocketNotifier::Exception, this);
        mountsNotifier_->setEnabled(false);
        connect(mountsNotifier_, &QSocketNotifier::activated, this, &FolderWatcher::mountsChanged);
    }
    connect(&lookTimer_, &QTimer::timeout, this, &FolderWatcher::look);
    connect(&retryTimer_, &QTimer::timeout, this, &FolderWatcher::retry);
}

FolderWatcher::~FolderWatcher()
{
    for (const int descriptor : {queue_, mounts_}) {
        if (descriptor >= 0)
            ::close(descriptor);
    }
}

void FolderWatcher::watch(const QString& folder)
{
    if (const std::function<void()> entries = watchAside(folder))
        entries();
}

std::function<void()> FolderWatcher::watchAside(const QString& folder)
{
    if (folder == folder_ && (watch_ >= 0 || folder.isEmpty()))
        return {};
    unwatch();
    folder_ = folder;
    if (folder.isEmpty())
        return {};
    stamp_ = stampNow();
    recheck_ = stamp_ && settling(*stamp_);
    if (mountsNotifier_)
        mountsNotifier_->setEnabled(true);
    std::function<void()> entries;
    if (addWatches(&entries) == Watch::Refused) {
        lookTimer_.start(system_.lookEvery);
        retryTimer_.start(system_.retryEvery);
    }
    return entries;
}

void FolderWatcher::useSystem(System system)
{
    system_ = std::move(system);
    unwatch();
    if (queue_ >= 0)
        ::close(std::exchange(queue_, -1));
    delete std::exchange(notifier_, nullptr);
    watchAnew();
}

void FolderWatcher::watchAnew()
{
    unwatch();
    watch(std::exchange(folder_, QString()));
}

FolderWatcher::Watch FolderWatcher::addWatches(std::function<void()>* entries)
{
    const QByteArray path = encodeFileName(folder_);
    const std::optional<std::int64_t> type = system_.fileSystemType(path.constData());
    if (type && othersChangeUnheard(*type))
        return Watch::Refused;
    if (queue_ < 0) {
        queue_ = system_.openQueue();
        if (queue_ < 0)
            return exhausted(errno) ? Watch::Refused : Watch::Impossible;
        notifier_ = new QSocketNotifier(queue_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &FolderWatcher::readChanges);
    }
    watch_ = system_.addWatch(queue_, path.constData(), InTheFolder);
    if (watch_ < 0)
        return exhausted(errno) ? Watch::Refused : Watch::Impossible;
    // The same watch, with its entries' events added; a folder put in its
    // place meanwhile has another, which is not this one's to keep.
    std::function<void()> ofEntries = [addWatch = system_.addWatch, queue = queue_, path, watch = watch_] {
        const int added = addWatch(queue, path.constData(), OfItsEntries);
        if (added >= 0 && added != watch)
            ::inotify_rm_watch(queue, added);
    };
    if (entries)
        *entries = std::move(ofEntries);
    else
        ofEntries();
    const QFileInfo info(folder_);
    leafName_ = info.fileName();
    if (!leafName_.isEmpty())
        aboveWatch_ = system_.addWatch(queue_, encodeFileName(info.path()).constData(), AboveTheFolder);
    // What the folder watched before still had on its way is of no more use.
    drain();
    return Watch::Made;
}

void FolderWatcher::unwatch()
{
    for (int* descriptor : {&watch_, &aboveWatch_}) {
        if (*descriptor >= 0)
            ::inotify_rm_watch(queue_, *descriptor);
        *descriptor = -1;
    }
    lookTimer_.stop();
    retryTimer_.stop();
    if (mountsNotifier_)
        mountsNotifier_->setEnabled(false);
}

void FolderWatcher::drain()
{
    std::array<char, 4096> buffer;
    while (queue_ >= 0 && ::read(queue_, buffer.data(), buffer.size()) > 0) { }
}

std::optional<FolderWatcher::Stamp> FolderWatcher::stampNow() const
{
    struct stat about;
    if (::stat(encodeFileName(folder_).constData(), &about) != 0 || !S_ISDIR(about.st_mode))
        return std::nullopt;
    return Stamp{std::uint64_t(about.st_dev), std::uint64_t(about.st_ino),
                 std::int64_t(about.st_ctim.tv_sec) * 1'000'000'000 + about.st_ctim.tv_nsec};
}

// A folder that can't be watched: one look at its change time, which moves
// whenever an entry is made, removed or renamed in it.
void FolderWatcher::look()
{
    const std::optional<Stamp> now = stampNow();
    if (!now) {
        unwatch();
        emit gone();
        return;
    }
    const bool differs = !stamp_ || now->changedNs != stamp_->changedNs || !now->sameFolder(*stamp_);
    const bool again = std::exchange(recheck_, settling(*now));
    stamp_ = now;
    if (differs || again)
        emit lost();
}

bool FolderWatcher::settling(const Stamp& stamp)
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() - stamp.changedNs < Settled.count();
}

void FolderWatcher::retry()
{
    if (addWatches() != Watch::Made)
        return;
    lookTimer_.stop();
    retryTimer_.stop();
    // What changed since the last look came before the watch.
    look();
}

void FolderWatcher::mountsChanged()
{
    const std::optional<Stamp> now = stampNow();
    if (!now) {
        unwatch();
        emit gone();
        return;
    }
    if (stamp_ && now->sameFolder(*stamp_))
        return;
    // Another folder at the path: it is watched, or looked at, in its turn.
    watchAnew();
    emit lost();
}

void FolderWatcher::readChanges()
{
    alignas(inotify_event) std::array<char, std::size_t(64) * 1024> buffer;
    QStringList names;
    QSet<QString> seen;
    bool subfolders = false;
    bool overflowed = false;
    bool folderGone = false;
    for (;;) {
        const ssize_t length = ::read(queue_, buffer.data(), buffer.size());
        if (length <= 0)
            break;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            const QString name = event->len ? decodeFileName(event->name) : QString();
            if (event->mask & IN_Q_OVERFLOW) {
                overflowed = true;
            } else if (event->wd == aboveWatch_ && aboveWatch_ >= 0) {
                folderGone = folderGone || (event->mask & WatchedGoes) || name == leafName_;
            } else if (event->wd == watch_ && watch_ >= 0) {
                if (event->mask & WatchedGoes) {
                    folderGone = true;
                } else if (!name.isEmpty() && !seen.contains(name)) {
                    // A change of the folder's own attributes has no name: nothing it lists.
                    seen.insert(name);
                    names.append(name);
                }
                subfolders = subfolders || (event->mask & IN_ISDIR);
            }
        }
    }
    if (folderGone) {
        unwatch();
        emit gone();
    } else if (overflowed) {
        emit lost();
    } else if (!names.isEmpty()) {
        emit changed(names, subfolders);
    }
}

} // namespace platform
