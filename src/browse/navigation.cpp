// SPDX-License-Identifier: MIT
#include "app/form1.h"

#include "base/error.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/keys.h"

#include <QFileInfo>

namespace {

using namespace platform;

const QString ErrorTitle = QStringLiteral("エラー");
const QString FolderFailed = QStringLiteral("ディレクトリが無効、もしくは存在しません");
const QString DriveFailed = QStringLiteral("ドライブ名が無効、もしくは存在しません");
const QString TypedFolderInvalid = QStringLiteral("ディレクトリが無効または存在しません。");

// Where "保存" keeps the folder and "呼出" finds it.
const QString SettingApplication = QStringLiteral("RUKA");
const QString SettingSection = QStringLiteral("KANTEA");
const QString SettingKey = QStringLiteral("folda2");

// A length beyond any path, so the whole text ends up selected.
constexpr int WholeText = 65535;

enum Shortcut { Documents = 0, Desktop = 1, Pictures = 2, Save = 3, Recall = 4, Help = 5 };

// The desktop's folder ids behind the three folder shortcuts.
int shellFolderId(int index)
{
    switch (index) {
    case Documents: return shell_folder::Documents;
    case Desktop: return shell_folder::Desktop;
    case Pictures: return shell_folder::Pictures;
    default: return 0;
    }
}

} // namespace

void Form1::Dir1_Change()
{
    try {
        const QString remembered = Dir1->path();
        // On another drive this moves the tree to that drive's current folder.
        Drive1->setDrive(Dir1->path());
        File1->setPath(Dir1->path());
        Dir1->setPath(remembered);
        Dir_HyoziKousin();
    } catch (const Error&) {
        folderFailed();
    }
}

void Form1::Drive1_Change()
{
    try {
        Dir1->setPath(Drive1->drive());
        Dir_HyoziKousin();
    } catch (const Error&) {
        showMessage(DriveFailed, ErrorTitle);
        // File1 still lists the last folder reached; its drive works.
        moveBackOrSettle([this] { Drive1->setDrive(File1->path()); });
    }
}

void Form1::Text1_KeyDown(int KeyCode, int)
{
    if (KeyCode != vk::Return)
        return;
    const QString typed = Text1->text();
    if (!canGoTo(typed)) {
        showMessage(TypedFolderInvalid, ErrorTitle);
        Text1->setText(Dir1->path());
        Text1_DblClick();
        return;
    }
    // The tree's change handling does the rest; its refresh writes the
    // folder back into the box.
    Dir1->setPath(typed);
}

void Form1::Text1_DblClick()
{
    Text1->setSelStart(0);
    Text1->setSelLength(WholeText);
}

void Form1::DirectDir_Click(int Index)
{
    switch (Index) {
    case Save:
        saveSetting(SettingApplication, SettingSection, SettingKey, Dir1->path());
        break;
    case Recall:
        goTo(getSetting(SettingApplication, SettingSection, SettingKey));
        break;
    case Help:
        Help_Mess();
        break;
    default:
        goTo(specialFolderPath(shellFolderId(Index)));
        break;
    }
}

void Form1::refreshShownFolder()
{
    if (!folderListable(File1->path())) {
        folderFailed();
        return;
    }
    Dir_HyoziKousin();
}

// The error path of the tree's change handling.
void Form1::folderFailed()
{
    showMessage(FolderFailed, ErrorTitle);
    moveBackOrSettle([this] { Dir1->setPath(Drive1->drive()); });
}

// Runs an error path's move back to a place that worked. Should that fail as
// well (the drive went away meanwhile), the three controls are put together
// on the first folder that still works, without any further chain.
void Form1::moveBackOrSettle(const std::function<void()>& moveBack)
{
    try {
        moveBack();
    } catch (const Error&) {
        for (const QString& folder : {File1->path(), Dir1->path(), QStringLiteral("/")}) {
            if (canGoTo(folder) && folderListable(folder)) {
                settleOn(folder);
                return;
            }
        }
        throw;
    }
}

void Form1::settleOn(const QString& folder)
{
    {
        const QSignalBlocker quietTree(Dir1);
        const QSignalBlocker quietDrive(Drive1);
        Dir1->setPath(folder);
        Drive1->setDrive(folder);
        File1->setPath(folder);
    }
    Dir_HyoziKousin();
}

// An existing folder on a drive that is ready: the tree can stand on it.
bool Form1::canGoTo(const QString& folder) const
{
    if (!folderExists(folder))
        return false;
    const QList<Volume> volumes = drives_.volumes();
    const std::optional<Volume> volume = Drives::volumeOf(Drives::normalized(folder, volumes), volumes);
    return volume && volume->ready;
}

bool Form1::openPath(const QString& path)
{
    const QList<Volume> volumes = drives_.volumes();
    const QString target = Drives::normalized(path, volumes);
    const bool isFolder = folderExists(target);
    const QString folder = isFolder ? target : Drives::normalized(QFileInfo(target).path(), volumes);
    goTo(folder);
    if (Dir1->path() != folder)
        return false;
    return isFolder || chooseEntry(QFileInfo(target).fileName());
}

// A shortcut or the recall: nothing moves unless the tree can stand there.
void Form1::goTo(const QString& folder)
{
    if (!canGoTo(folder))
        return;
    Drive1->setDrive(folder);
    Dir1->setPath(folder);
}
