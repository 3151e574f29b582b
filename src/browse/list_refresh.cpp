// SPDX-License-Identifier: MIT
#include "app/form1.h"
#include "browse/sort_order.h"

#include "picture/picture_loader.h"
#include "platform/background_work.h"
#include "platform/desktop.h"

#include <QScopedValueRollback>
#include <algorithm>
#include <functional>
#include <span>
#include <vector>

namespace {

using namespace platform;

// The five designed patterns, then one for every further format the loader
// reads, so that no picture it would show is left out of the list.
QString picturePattern()
{
    QStringList patterns{QStringLiteral("*.bmp"), QStringLiteral("*.ico"), QStringLiteral("*.jpg"),
                         QStringLiteral("*.jpeg"), QStringLiteral("*.gif")};
    for (const QString& suffix : picture::pictureSuffixes()) {
        const QString pattern = QStringLiteral("*.") + suffix;
        if (!patterns.contains(pattern))
            patterns.append(pattern);
    }
    return patterns.join(u';');
}

// Positions 0 to count - 1, or count - 1 down to 0.
std::vector<quint32> positionsInOrder(std::size_t count, bool backwards)
{
    std::vector<quint32> positions(count);
    for (std::size_t i = 0; i < count; ++i)
        positions[i] = quint32(backwards ? count - 1 - i : i);
    return positions;
}

// How long a listing may keep the window waiting before it goes on with
// events while the folder is listed: a folder of some ten thousand files is
// listed within it, and its list shows at once, as it would have without
// the wait.
constexpr int QuietListingMs = 40;

// Marks the list busy for the length of a scope, when `shown`.
class ListingUnderWay {
public:
    ListingUnderWay(ListBox& list, bool shown) : list_(list) { list_.setBusy(shown); }
    ~ListingUnderWay() { list_.setBusy(false); }
    ListingUnderWay(const ListingUnderWay&) = delete;
    ListingUnderWay& operator=(const ListingUnderWay&) = delete;

private:
    ListBox& list_;
};

// The names go in two slices, the first about a screenful, so that the top
// of the list shows at once. Each round of events lays the whole list out
// afresh, at a cost that grows with the list, so the rest goes in at once.
constexpr std::size_t FirstSliceNames = 64;

// Copies `names` at `positions` into the list, letting events
// run after each slice. Returns false as soon as `superseded` says a newer
// refresh was asked for.
bool copyByTime(const NameList& names, std::span<const quint32> positions, ListBox& list,
                const std::function<bool()>& superseded)
{
    const std::size_t first = std::min(positions.size(), FirstSliceNames);
    for (const std::span<const quint32> slice : {positions.first(first), positions.subspan(first)}) {
        if (slice.empty())
            continue;
        list.addItems(names, slice);
        processPendingEvents();
        if (superseded())
            return false;
    }
    return true;
}

} // namespace

// A refresh asked for while one runs, from an event that the running one let
// run, only marks that one as superseded: it starts over with what is asked
// then, so a burst of requests ends in one listing and never nests deeper.
void Form1::Dir_HyoziKousin()
{
    ++refreshGeneration_;
    if (!refreshing_)
        runRefreshes();
}

void Form1::runRefreshes()
{
    {
        const QScopedValueRollback<bool> running(refreshing_, true);
        quint64 generation = 0;
        do {
            generation = refreshGeneration_;
            refreshOnce(generation);
        } while (generation != refreshGeneration_);
    }
    letKeysForListGo();
    // What the folder reported meanwhile may have come after it was read.
    if (hasChangesToFollow())
        followSoon();
}

void Form1::letKeysForListGo()
{
    if (!refreshing_ && !listAwaited_)
        letWaitingKeysGo();
}

void Form1::refreshOnce(quint64 generation)
{
    const std::function<bool()> superseded = [this, generation] {
        return refreshGeneration_ != generation;
    };

    processPendingEvents();
    if (superseded())
        return;
    File1->refresh();
    List1->clear();
    LastListIndex = -1;
    List2->clear();

    // With no order chosen nothing is listed, so the folder is not read: the
    // refreshes of start-up come before any order is.
    // The folder listed is watched from before it is read, so that nothing
    // it reports is lost.
    const int order = module.SortCtl->listIndex();
    const std::function<void()> entriesWatch = watcher_->watchAside(order != NoOrder ? File1->path() : QString());
    if (order != NoOrder) {
        const bool byTime = isTimeOrder(order);
        if (!listAside(byTime, superseded, ShowingProgress, entriesWatch))
            return;
        const std::size_t count = std::size_t(File1->listCount());
        if (byTime && count > 0) {
            processPendingEvents();
            if (superseded())
                return;
            if (!copyByTime(List2->names(), positionsInOrder(count, order == OldestFirst), *List1, superseded))
                return;
        } else if (!byTime) {
            fillList();
        }
    }

    Text1->setText(Dir1->path());
    Text1->setSelStart(0);
    Text1->setSelLength(65535);
    writeCountAndStatus();
}

void Form1::writeCountAndStatus()
{
    module.Status_Show();
    Frame1->setCaption(QStringLiteral("ﾌｧｲﾙ：") + QString::number(List1->listCount()));
}

// The folder is read, and for the time orders each file's time and List2's
// order made, on a thread of their own; so are the folder tree's subfolders
// when it waits for them. Past a moment the window goes on with events
// meanwhile, and the list shows that it is on its way.
bool Form1::listAside(bool withTimes, const std::function<bool()>& superseded, bool showingProgress,
                      const std::function<void()>& entriesWatch)
{
    const ListingRequest request = File1->request(withTimes);
    const bool forTree = Dir1->owesSubfolders() && Dir1->path() == request.folder;
    std::unique_ptr<ListingAside> listing = std::exchange(listingBegun_, nullptr);
    if (!listing || listing->request() != request || (forTree && !listing->withSubfolders()))
        listing = std::make_unique<ListingAside>(request, forTree, entriesWatch);
    else if (entriesWatch)
        entriesWatch(); // The listing begun came before this watch.
    // The start on a file shows it in the list until then: nothing is to be
    // kept from showing.
    if (!listing->work().waitFor(listAwaited_ ? 0 : QuietListingMs)) {
        const ListingUnderWay underWay(*List1, showingProgress);
        if (!listing->work().finishLettingEventsRun(superseded))
            return false;
    }
    if (superseded())
        return false;
    listing->work().rethrowFailure();
    FolderListing files = listing->takeListing();
    Dir1->setSubfolders(request.folder, std::exchange(files.subfolders, {}));
    File1->setListing(request, std::move(files));
    List2->setEntries(listing->takeNewestFirst());
    return true;
}

void Form1::fillList()
{
    const int order = module.SortCtl->listIndex();
    const NameList& names = isTimeOrder(order) ? List2->names() : File1->names();
    List1->addItems(names, positionsInOrder(std::size_t(names.size()), isBackwards(order)));
}

void Form1::Opt_Click(int Index)
{
    const bool down = Opt[Index]->value() != 0;
    switch (Index) {
    case 0: File1->setReadOnly(down); break;
    case 1: File1->setHidden(down); break;
    case 2: File1->setSystem(down); break;
    case 3: File1->setPattern(down ? picturePattern() : QStringLiteral("*.*")); break;
    default: break;
    }
    refreshShownFolder();
}

void Form1::Combo1_Click()
{
    refreshShownFolder();
}

void Form1::Combo1_KeyDown(int, int)
{
    refreshShownFolder();
}
