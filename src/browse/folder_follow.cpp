// SPDX-License-Identifier: MIT
#include "app/form1.h"
#include "browse/sort_order.h"

#include "base/error.h"
#include "platform/files.h"
#include "platform/guard.h"

#include <QFileInfo>
#include <QScopedValueRollback>
#include <algorithm>
#include <optional>
#include <utility>

namespace {

using namespace platform;

// A change is followed at once. Once a go has followed many names, a burst
// is under way, and the list follows again no sooner than this after that
// go, so that the burst comes in a few goes.
constexpr qint64 FollowGapMs = 200;
constexpr qsizetype FewNames = 16;

// Past this many names at once the folder is listed anew, not name by name.
constexpr qsizetype NamesOneByOne = 256;

} // namespace

void Form1::startFollowing()
{
    connect(watcher_, &FolderWatcher::changed, this, [this](const QStringList& names, bool subfolders) {
        for (const QString& name : names)
            changes_.names.insert(name);
        changes_.subfolders = changes_.subfolders || subfolders;
        followSoon();
    });
    connect(watcher_, &FolderWatcher::lost, this, [this] {
        changes_.lost = true;
        followSoon();
    });
    connect(watcher_, &FolderWatcher::gone, this, [this] {
        changes_.folderGone = true;
        followSoon();
    });
    followTimer_.setSingleShot(true);
    connect(&followTimer_, &QTimer::timeout, this, [this] { guard([this] { followFolder(); }); });
}

bool Form1::hasChangesToFollow() const
{
    return !changes_.names.isEmpty() || changes_.subfolders || changes_.lost || changes_.folderGone;
}

void Form1::followSoon()
{
    if (followTimer_.isActive())
        return;
    const qint64 since = lastGoWasBurst_ ? sinceFollowed_.elapsed() : FollowGapMs;
    followTimer_.start(int(std::max<qint64>(0, FollowGapMs - since)));
}

// Comes from the follow timer. A refresh that runs then follows the changes
// once it has ended; one asked for while the list follows them stops that
// and runs instead.
void Form1::followFolder()
{
    if (refreshing_ || listAwaited_ || !hasChangesToFollow())
        return;
    sinceFollowed_.start();
    if (changes_.folderGone) {
        changes_ = {};
        leaveVanishedFolder();
        return;
    }
    // Names lost may have been subfolders'. The tree's come with the folder
    // listed anew, aside.
    const bool treeChanged = std::exchange(changes_.subfolders, false) || changes_.lost;
    if (treeChanged)
        Dir1->refresh();
    const QStringList names(changes_.names.cbegin(), changes_.names.cend());
    changes_.names.clear();
    const bool lost = std::exchange(changes_.lost, false);
    lastGoWasBurst_ = lost || names.size() > FewNames;
    if (module.SortCtl->listIndex() == NoOrder || (names.isEmpty() && !treeChanged))
        return;
    for (const QString& name : names)
        module.preloads().forget(joinPath(File1->path(), name));
    const bool shownChanged = lost || names.contains(List1->list(List1->listIndex()));

    const quint64 generation = refreshGeneration_;
    bool followed = true;
    {
        const QScopedValueRollback<bool> running(refreshing_, true);
        const std::function<bool()> superseded = [this, generation] { return refreshGeneration_ != generation; };
        if (treeChanged || names.size() > NamesOneByOne || !listFollowsFolder())
            followed = relistKeepingChoice(superseded);
        else
            followNames(names);
    }
    letKeysForListGo();
    if (generation != refreshGeneration_) {
        runRefreshes();
        return;
    }
    if (followed) {
        writeCountAndStatus();
        if (shownChanged)
            module.showChangedFile();
    }
    if (hasChangesToFollow())
        followSoon();
}

void Form1::followNow(const QString& name)
{
    changes_.names.insert(name);
    followFolder();
}

// List1 holds what File1 (and List2 for a time order) list, as a completed
// refresh leaves them, so that a change is put in or taken out of all alike.
bool Form1::listFollowsFolder() const
{
    if (File1->isStale())
        return false;
    const int order = module.SortCtl->listIndex();
    const int count = File1->listCount();
    if (isTimeOrder(order) && (!File1->listing().timed || List2->listCount() != count))
        return false;
    return List1->listCount() == count;
}

// Each name as its file is now: put in, taken out, or moved to its new place
// in a time order when its time has changed.
void Form1::followNames(const QStringList& names)
{
    const NameCollator collator;
    const bool byTime = isTimeOrder(module.SortCtl->listIndex());
    for (const QString& name : names) {
        const FolderListing::Place place = File1->listing().placeOf(name, collator);
        std::optional<qint64> stamp;
        try {
            if (File1->wouldList(name))
                stamp = byTime ? lastWriteTime(joinPath(File1->path(), name)) : 0;
        } catch (const Error&) {
            // Gone again as soon as it came.
        }
        if (place.listed && stamp && (!byTime || File1->stamp(int(place.position)) == *stamp))
            continue;
        // A file whose time changed moves, and stays chosen if it was.
        const bool wasChosen = place.listed && takeOutEntry(place.position, collator);
        if (stamp) {
            const int row = putInEntry(name, *stamp, collator);
            if (wasChosen)
                List1->keepChoiceAt(row);
        }
    }
    LastListIndex = List1->listIndex();
}

// The entry at `position` of File1, out of File1, List2 and List1; true
// when it was the chosen one.
bool Form1::takeOutEntry(qsizetype position, const NameCollator& collator)
{
    const int order = module.SortCtl->listIndex();
    const int count = List1->listCount();
    qsizetype row = position;
    if (isTimeOrder(order)) {
        FolderListing& byTime = List2->entries();
        row = byTime.placeOf(File1->stamp(int(position)), File1->names().at(position), collator).position;
        byTime.remove(row);
    }
    File1->listing().remove(position);
    const int index = int(isBackwards(order) ? count - 1 - row : row);
    const bool chosen = index == List1->listIndex();
    List1->removeItem(index);
    return chosen;
}

// The entry of `name`, at its place in File1, List2 and List1; its index
// in List1.
int Form1::putInEntry(const QString& name, qint64 stamp, const NameCollator& collator)
{
    const int order = module.SortCtl->listIndex();
    FolderListing& files = File1->listing();
    const qsizetype position = files.placeOf(name, collator).position;
    files.insert(position, name, stamp);
    qsizetype row = position;
    if (isTimeOrder(order)) {
        FolderListing& byTime = List2->entries();
        row = byTime.placeOf(stamp, name, collator).position;
        byTime.insert(row, name, stamp);
    }
    const int count = List1->listCount() + 1;
    const int index = int(isBackwards(order) ? count - 1 - row : row);
    List1->insertItem(index, name);
    return index;
}

// The folder listed anew and the list put in at once, so that it never
// shows empty meanwhile; the chosen entry stays chosen, or its place kept
// when its file has gone.
bool Form1::relistKeepingChoice(const std::function<bool()>& superseded)
{
    const int chosen = List1->listIndex();
    const QString chosenName = List1->list(chosen);
    if (!listAside(isTimeOrder(module.SortCtl->listIndex()), superseded, !ShowingProgress))
        return false;
    List1->clear();
    fillList();
    if (chosen >= 0) {
        const NameList& listed = List1->names();
        qsizetype row = 0;
        while (row < listed.size() && listed.at(row) != chosenName)
            ++row;
        if (row < listed.size())
            List1->keepChoiceAt(int(row));
        else
            List1->vacate(std::min(chosen, List1->listCount()));
    }
    LastListIndex = List1->listIndex();
    return true;
}

// The listed folder removed, moved away or its drive unmounted: the window
// goes to the nearest folder above it that is still there, as the person
// would, and says nothing, since nobody asked for that folder.
void Form1::leaveVanishedFolder()
{
    QString folder = File1->path();
    while (!canGoTo(folder) || !folderListable(folder)) {
        const QString above = QFileInfo(folder).path();
        if (above == folder)
            return;
        folder = above;
    }
    if (folder == Dir1->path())
        Dir_HyoziKousin();
    else
        goTo(folder);
}
