// SPDX-License-Identifier: MIT
// Delete moves the chosen file to the desktop's trash and Ctrl+Z (or
// "元に戻す") puts the files back, the last one first. Nothing is ever
// deleted: a file the trash can't take stays, and the note says why.
#include "app/form1.h"

#include "base/error.h"
#include "platform/files.h"

#include <QFileInfo>

namespace {

using platform::Error;

// The trash's reasons in a few Japanese words.
QString shownTrashRefusal(const QString& reason)
{
    if (reason.startsWith(u"no trash on this volume"))
        return QStringLiteral("このドライブにはゴミ箱がありません");
    if (reason.startsWith(u"no such file"))
        return QStringLiteral("ファイルがありません");
    if (reason.startsWith(u"the trash cannot be written"))
        return QStringLiteral("ゴミ箱に書き込めません");
    return QStringLiteral("移動できません");
}

constexpr char16_t NameTaken[] = u"a file of that name is there";

QString shownRestoreRefusal(const QString& reason)
{
    if (reason.startsWith(NameTaken))
        return QStringLiteral("同じ名前のファイルがあります");
    if (reason.startsWith(u"not in the trash any more"))
        return QStringLiteral("ゴミ箱にありません");
    return QStringLiteral("元の場所に戻せません");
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
        showNotice(QStringLiteral("ゴミ箱へ移動できません：") + shownTrashRefusal(refusal.message()));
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
        if (!refusal.message().startsWith(NameTaken))
            trashed_.pop_back();
        showNotice(QStringLiteral("元に戻せません：") + shownRestoreRefusal(refusal.message()));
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
