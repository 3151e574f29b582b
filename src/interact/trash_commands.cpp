// SPDX-License-Identifier: MIT
// Delete moves the chosen file to the desktop's trash and Ctrl+Z (or
// "元に戻す") puts the files back, the last one first. Nothing is ever
// deleted: a file the trash can't take stays, and the note says why.
#include "app/form1.h"

#include "base/error.h"
#include "platform/files.h"

#include <QFileInfo>
#include <iterator>

namespace {

using platform::Error;

// The trash's reasons in a few Japanese words, by the words they begin with.
struct Refusal {
    const char* words;
    const char* shown;
};

constexpr Refusal trashRefusals[] = {
    {"no trash on this volume", "このドライブにはゴミ箱がありません"},
    {"no such file", "ファイルがありません"},
    {"the trash cannot be written", "ゴミ箱に書き込めません"},
    {"", "移動できません"},
};

constexpr Refusal restoreRefusals[] = {
    {"a file of that name is there", "同じ名前のファイルがあります"},
    {"not in the trash any more", "ゴミ箱にありません"},
    {"", "元の場所に戻せません"},
};

template <std::size_t N>
QString shownRefusal(const Refusal (&refusals)[N], const QString& reason)
{
    const auto* refusal = std::find_if(std::begin(refusals), std::end(refusals),
                                       [&](const Refusal& r) { return reason.startsWith(QLatin1String(r.words)); });
    return QString::fromUtf8(refusal->shown);
}

} // namespace

bool Form1::trashChosenFile()
{
    const int index = List1->listIndex();
    if (index < 0 || module.FromClipboard)
        return false;
    const QString name = List1->list(index);
    try {
        trashed_.push_back(services().moveToTrash(platform::joinPath(Dir1->path(), name)));
    } catch (const Error& refusal) {
        showNotice(QStringLiteral("ゴミ箱へ移動できません：") + shownRefusal(trashRefusals, refusal.message()));
        return false;
    }
    followNow(name);
    module.FileStep = 1;
    return true;
}

void Form1::undoTrash()
{
    if (trashed_.empty())
        return;
    const platform::TrashedFile file = trashed_.back();
    try {
        platform::restoreFromTrash(file);
    } catch (const Error& refusal) {
        // One of that name stays in the way until it is moved; one gone
        // from the trash can't come back at all.
        if (!refusal.message().startsWith(QLatin1String(restoreRefusals[0].words)))
            trashed_.pop_back();
        showNotice(QStringLiteral("元に戻せません：") + shownRefusal(restoreRefusals, refusal.message()));
        return;
    }
    trashed_.pop_back();
    const QFileInfo original(file.original);
    if (original.absolutePath() == QFileInfo(Dir1->path()).absoluteFilePath())
        followNow(original.fileName());
    openPath(file.original);
}

void Form1::Trash_Click()
{
    if (!trashChosenFile())
        return;
    module.View_Scroll();
    module.Status_Show();
}

void Form1::Undo_Click()
{
    undoTrash();
}

void Form1::FullScreen_Click()
{
    toggleFullScreen();
}
