// SPDX-License-Identifier: MIT
#include "platform/folder_watcher.h"

#include "platform/file_names.h"

#include <QSet>
#include <QSocketNotifier>
#include <array>
#include <sys/inotify.h>
#include <unistd.h>

namespace platform {

namespace {

// A file is reported once it is written and closed, not at every write, so
// that a picture is never read half written.
constexpr uint32_t Watched = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

constexpr uint32_t FolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

} // namespace

FolderWatcher::FolderWatcher(QObject* parent) : QObject(parent), queue_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (queue_ < 0)
        return;
    notifier_ = new QSocketNotifier(queue_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &FolderWatcher::readChanges);
}

FolderWatcher::~FolderWatcher()
{
    if (queue_ >= 0)
        ::close(queue_);
}

void FolderWatcher::watch(const QString& folder)
{
    if (folder == folder_ && (watch_ >= 0 || folder.isEmpty()))
        return;
    if (watch_ >= 0)
        ::inotify_rm_watch(queue_, watch_);
    watch_ = -1;
    folder_ = folder;
    if (queue_ >= 0 && !folder.isEmpty())
        watch_ = ::inotify_add_watch(queue_, encodeFileName(folder).constData(), Watched);
    // What the folder watched before still had on its way is of no more use.
    drain();
}

void FolderWatcher::drain()
{
    std::array<char, 4096> buffer;
    while (queue_ >= 0 && ::read(queue_, buffer.data(), buffer.size()) > 0) { }
}

void FolderWatcher::readChanges()
{
    alignas(inotify_event) std::array<char, 64 * 1024> buffer;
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
            if (event->mask & IN_Q_OVERFLOW) {
                overflowed = true;
                continue;
            }
            // Events of a watch dropped since.
            if (event->wd != watch_ || watch_ < 0)
                continue;
            if (event->mask & FolderGone) {
                folderGone = true;
                continue;
            }
            // The folder's own attributes: nothing it lists.
            if (event->len == 0)
                continue;
            subfolders = subfolders || (event->mask & IN_ISDIR);
            const QString name = decodeFileName(event->name);
            if (!seen.contains(name)) {
                seen.insert(name);
                names.append(name);
            }
        }
    }
    if (folderGone) {
        ::inotify_rm_watch(queue_, watch_);
        watch_ = -1;
        emit gone();
        return;
    }
    if (overflowed)
        emit lost();
    else if (!names.isEmpty())
        emit changed(names, subfolders);
}

} // namespace platform
