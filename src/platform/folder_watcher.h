// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

class QSocketNotifier;

namespace platform {

// Tells what changes in one folder, as the system reports it: the names of
// its entries made, removed, renamed, written and closed, or changed in
// their attributes or times; that subfolders came or went; that names were
// lost because the system's queue of changes overflowed; and that the folder
// itself is gone (removed, moved away or its drive unmounted). What the
// system reports at once comes as one signal. Watching costs nothing while
// nothing changes: one watch on the folder, one on the folder above it for
// the folder's own going, and the mount table's notice of a change.
//
// Where the system can't report the folder's changes (no queue or watch to be
// had, or a file system whose other clients' changes it never hears of), the
// folder's own change time is looked at instead, each change reported as
// names lost, and the watch is tried again now and then. A mount or unmount
// that puts another folder at the folder's path reports names lost too, and
// the watch moves to the folder now there.
class FolderWatcher : public QObject {
    Q_OBJECT
public:
    // What the watcher asks of the system, and how often it looks at a folder
    // it can't watch; a test stands in for them.
    struct System {
        // A queue of changes (inotify_init1); -1 with errno when none is had.
        std::function<int()> openQueue;
        // A watch on `queue` (inotify_add_watch); -1 with errno when refused.
        std::function<int(int queue, const char* folder, std::uint32_t events)> addWatch;
        // The type of the file system that holds `folder` (statfs's f_type).
        std::function<std::optional<std::int64_t>(const char* folder)> fileSystemType;
        std::chrono::milliseconds lookEvery{2000};
        std::chrono::milliseconds retryEvery{30000};

        static System real();
    };

    explicit FolderWatcher(QObject* parent, System system = System::real());
    ~FolderWatcher() override;

    // Watches `folder` instead of the folder watched so far; the empty text
    // watches none. A folder that can't be watched is not watched.
    void watch(const QString& folder);
    // As watch(), but the watch of the changes of the folder's entries
    // themselves (written and closed, attributes), which takes the system a
    // walk of every entry the folder holds, is left to the work it gives,
    // for the thread that reads the folder next to run first; empty when
    // nothing is left to it. The work runs on any thread.
    std::function<void()> watchAside(const QString& folder);
    // The folder watched, empty for none.
    const QString& folder() const { return folder_; }
    // Whether the folder is looked at, as it can't be watched.
    bool looking() const { return lookTimer_.isActive(); }
    // Stands in `system` for the one asked so far, and watches the folder anew.
    void useSystem(System system);

signals:
    // Each name once; `subfolders` when any of them is or was a folder.
    void changed(const QStringList& names, bool subfolders);
    void lost();
    void gone();

private:
    // What the folder at its path is, and when its entries last changed.
    struct Stamp {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t changedNs = 0;
        bool sameFolder(const Stamp& other) const { return device == other.device && inode == other.inode; }
    };
    enum class Watch { Made, Refused, Impossible };

    // The watch of the folder's entries themselves is left to `entries`.
    Watch addWatches(std::function<void()>* entries = nullptr);
    void readChanges();
    void look();
    void retry();
    void mountsChanged();
    void watchAnew();
    std::optional<Stamp> stampNow() const;
    static bool settling(const Stamp& stamp);
    void unwatch();
    void drain();

    System system_;
    int queue_ = -1;
    int watch_ = -1;
    // The folder above, for the folder's own removal or renaming.
    int aboveWatch_ = -1;
    QString folder_;
    QString leafName_;
    // The folder as it was when watched, or when last looked at.
    std::optional<Stamp> stamp_;
    // Whether the next look lists the folder anew even if its time is the same.
    bool recheck_ = false;
    QSocketNotifier* notifier_ = nullptr;
    int mounts_ = -1;
    QSocketNotifier* mountsNotifier_ = nullptr;
    QTimer lookTimer_;
    QTimer retryTimer_;
};

} // namespace platform
