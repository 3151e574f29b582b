// SPDX-License-Identifier: MIT
#include "platform/folder_watcher.h"

#include "base/file_names.h"

#include <QFileInfo>
#include <QSet>
#include <QSocketNotifier>
#include <array>
#include <sys/inotify.h>
#include <unistd.h>

namespace platform {

namespace {

// A file is reported once it is written and closed, not at every write, so
// that a picture is never read half written.
constexpr uint32_t InTheFolder = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A folder that some process stands in (the viewer's own start folder, a
// shell's) reports its own removal only once nobody does; the folder above
// reports it at once.
constexpr uint32_t AboveTheFolder = IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

constexpr uint32_t WatchedGoes = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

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
    unwatch();
    folder_ = folder;
    if (queue_ < 0 || folder.isEmpty())
        return;
    watch_ = ::inotify_add_watch(queue_, encodeFileName(folder).constData(), InTheFolder);
    const QFileInfo info(folder);
    leafName_ = info.fileName();
    if (watch_ >= 0 && !leafName_.isEmpty())
        aboveWatch_ = ::inotify_add_watch(queue_, encodeFileName(info.path()).constData(), AboveTheFolder);
    // What the folder watched before still had on its way is of no more use.
    drain();
}

void FolderWatcher::unwatch()
{
    for (int* descriptor : {&watch_, &aboveWatch_}) {
        if (*descriptor >= 0)
            ::inotify_rm_watch(queue_, *descriptor);
        *descriptor = -1;
    }
}

void FolderWatcher::drain()
{
    std::array<char, 4096> buffer;
    while (queue_ >= 0 && ::read(queue_, buffer.data(), buffer.size()) > 0) { }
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
