// SPDX-License-Identifier: MIT
#include "app/form1.h"

#include "picture/picture_loader.h"
#include "platform/desktop.h"
#include "platform/files.h"

#include <QElapsedTimer>
#include <QScopedValueRollback>
#include <functional>

namespace {

using namespace platform;

enum SortOrder { NoOrder = -1, NameAscending = 0, NameDescending = 1, NewestFirst = 2, OldestFirst = 3 };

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

// Two backslashes: stamp texts hold none, so the first pair ends the stamp
// even in a name that holds backslashes itself.
const QString KeySeparator = QStringLiteral("\\\\");

QStringList namesOf(const FileList& files, bool backwards)
{
    const int count = files.listCount();
    QStringList names;
    names.reserve(count);
    for (int i = 0; i < count; ++i)
        names.append(files.list(backwards ? count - 1 - i : i));
    return names;
}

// Each digit d of a stamp written as '9' - d: the keys then ascend as the
// stamps descend.
QString newestFirstStamp(QString stamp)
{
    for (QChar& c : stamp) {
        if (c >= u'0' && c <= u'9')
            c = QChar(char16_t(u'0' + u'9' - c.unicode()));
    }
    return stamp;
}

// One key per file, "<turned stamp>\\<name>": the sorted list then orders the
// names newest first, and by name where stamps are equal.
void addTimeKeys(const FileList& files, SortedList& keys)
{
    const int count = files.listCount();
    for (int i = 0; i < count; ++i) {
        const QString name = files.list(i);
        const QString stamp = sortableTimeText(lastWriteTime(joinPath(files.path(), name)));
        keys.addItem(newestFirstStamp(stamp) + KeySeparator + name);
    }
}

// The names by stamp, newest or oldest first. Oldest first is the keys'
// order reversed, so names that share a stamp come in reverse there.
QStringList namesByTime(const SortedList& keys, bool newestFirst)
{
    const int count = keys.listCount();
    QStringList names;
    names.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString key = keys.list(newestFirst ? i : count - 1 - i);
        names.append(key.sliced(key.indexOf(KeySeparator) + KeySeparator.size()));
    }
    return names;
}

// Lets waiting events run once some milliseconds have passed since they last
// ran. Each round of events lays the growing list out and paints it afresh, a
// cost that grows with the list: after every name of a large folder that would
// take minutes, while every few milliseconds keeps the window as responsive.
class PacedEvents {
public:
    PacedEvents() { sinceLastRun_.start(); }
    // True when events ran.
    bool runIfDue()
    {
        if (!sinceLastRun_.hasExpired(IntervalMs))
            return false;
        processPendingEvents();
        sinceLastRun_.restart();
        return true;
    }

private:
    static constexpr qint64 IntervalMs = 5;
    QElapsedTimer sinceLastRun_;
};

// Copies the names out of the sorted keys, letting events run between them.
// Returns false as soon as `superseded` says a newer refresh was asked for.
bool copyByTime(const SortedList& keys, ListBox& list, bool newestFirst,
                const std::function<bool()>& superseded)
{
    PacedEvents events;
    for (const QString& name : namesByTime(keys, newestFirst)) {
        list.addItem(name);
        if (events.runIfDue() && superseded())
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
    if (refreshing_)
        return;
    const QScopedValueRollback<bool> running(refreshing_, true);
    quint64 generation = 0;
    do {
        generation = refreshGeneration_;
        refreshOnce(generation);
    } while (generation != refreshGeneration_);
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
    const int order = module.SortCtl->listIndex();
    if (order != NoOrder && File1->listCount() > 0) {
        switch (order) {
        case NameAscending:
        case NameDescending:
            List1->addItems(namesOf(*File1, order == NameDescending));
            break;
        case NewestFirst:
        case OldestFirst:
            addTimeKeys(*File1, *List2);
            processPendingEvents();
            if (superseded() || !copyByTime(*List2, *List1, order == NewestFirst, superseded))
                return;
            break;
        default: break;
        }
    }

    Text1->setText(Dir1->path());
    Text1->setSelStart(0);
    Text1->setSelLength(65535);
    module.Status_Show();
    Frame1->setCaption(QStringLiteral("ﾌｧｲﾙ：") + QString::number(List1->listCount()));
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
