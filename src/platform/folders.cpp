// SPDX-License-Identifier: MIT
#include "platform/folders.h"

#include "base/error.h"
#include "base/file_names.h"
#include "platform/collation.h"
#include "platform/files.h"
#include "platform/folder_reader.h"
#include "platform/guard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QStyle>
#include <sys/stat.h>

namespace platform {

namespace {

// Each row of the tree keeps its full path under this role, as its text is only an indented leaf
// name.
constexpr int PathRole = Qt::UserRole;

QString volumeText(const Volume& v)
{
    return v.label.isEmpty() ? v.root : QStringLiteral("%1 [%2]").arg(v.root, v.label);
}

// Throws instead of giving back a drive that is not ready, so a setter that calls this before it
// changes anything stays as it was.
Volume readyVolumeOf(const QList<Volume>& volumes, const QString& path)
{
    const std::optional<Volume> volume = Drives::volumeOf(path, volumes);
    if (!volume)
        throw Error(QStringLiteral("no drive holds %1").arg(path));
    if (!volume->ready)
        throw Error(QStringLiteral("the drive %1 is not ready").arg(volume->root));
    return *volume;
}

} // namespace

QStringList subfoldersOf(const QString& folder)
{
    QStringList names;
    FolderReader reader(folder);
    if (!reader.isOpen())
        return names;
    const int dirFd = reader.fd();
    while (const dirent* entry = reader.next()) {
        const char* raw = entry->d_name;
        bool isFolder = entry->d_type == DT_DIR;
        // The type in the entry spares a stat for each plain file and folder. A link, or a file
        // system that gives no type, needs one; with flags 0 it follows the link, so a link to a
        // folder is listed and a link to nothing is left out.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st;
            isFolder = ::fstatat(dirFd, raw, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (isFolder)
            names.append(decodeFileName(raw));
    }
    sortByName(names);
    return names;
}

namespace {

// "/", "/home", "/home/user" for "/home/user" on the drive "/".
QStringList foldersDownTo(const QString& folder, const QString& root)
{
    QStringList chain{root};
    // For "/mnt/a/b" on the drive "/mnt/a" this leaves "/b", whose leading slash SkipEmptyParts
    // drops. For the root itself nothing is left, and the chain is the root alone.
    const QString below = folder.mid(root.size());
    QString at = root;
    for (const QString& part : below.split(u'/', Qt::SkipEmptyParts)) {
        at = joinPath(at, part);
        chain.append(at);
    }
    return chain;
}

// The root is shown whole, since what follows the last slash of "/" is empty.
QString leafName(const QString& folder, const QString& root)
{
    if (folder == root)
        return root;
    return folder.mid(folder.lastIndexOf(u'/') + 1);
}

} // namespace

DriveSelector::DriveSelector(Drives& drives, QWidget* parent)
    : QComboBox(parent), drives_(drives)
{
    setEditable(false);
    const QList<Volume> volumes = drives_.volumes();
    const std::optional<Volume> start = Drives::volumeOf(Drives::normalized(QStringLiteral("."), volumes), volumes);
    // With no drive found the empty text is passed on, and nothing is chosen.
    fill(start ? start->root : QString(), volumes);
    connect(this, &QComboBox::currentIndexChanged, this, [this] { guard([this] { emit change(); }); },
            Qt::DirectConnection);
}

QString DriveSelector::selectedRoot() const
{
    return currentData().toString();
}

QString DriveSelector::drive() const
{
    return drives_.currentFolder(selectedRoot());
}

// Only the drive counts: a path in another folder of the chosen drive changes nothing and raises
// no change.
void DriveSelector::setDrive(const QString& path)
{
    if (path.isEmpty())
        throw Error(QStringLiteral("no drive named"));
    const QList<Volume> volumes = drives_.volumes();
    const Volume volume = readyVolumeOf(volumes, Drives::normalized(path, volumes));
    if (volume.root == selectedRoot())
        return;
    // fill() is silent, so the change is raised by hand, once, when the new drive is already
    // chosen.
    fill(volume.root, volumes);
    emit change();
}

void DriveSelector::showPopup()
{
    // The drives are asked for again just before the list opens, so it shows those that came or
    // went since the last fill.
    fill(selectedRoot(), drives_.volumes());
    QComboBox::showPopup();
}

// Lists `volumes` anew, keeping `selected` chosen (it stays listed even when
// it has gone, until another drive is chosen). Raises no `change`.
void DriveSelector::fill(const QString& selected, const QList<Volume>& volumes)
{
    // Clearing and adding items move the current index, and each move would otherwise reach the
    // constructor's connection and raise change.
    const QSignalBlocker quiet(this);
    clear();
    bool listed = false;
    for (const Volume& v : volumes) {
        addItem(volumeText(v), v.root);
        listed = listed || v.root == selected;
    }
    // A drive that has gone is put back by its root alone, so that findData below still finds it.
    if (!listed && !selected.isEmpty())
        addItem(selected, selected);
    setCurrentIndex(findData(selected));
}

FolderTree::FolderTree(Drives& drives, QWidget* parent, Subfolders subfolders)
    : QListWidget(parent), drives_(drives), subfolders_(subfolders)
{
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    const QList<Volume> volumes = drives_.volumes();
    path_ = Drives::normalized(QStringLiteral("."), volumes);
    const std::optional<Volume> volume = Drives::volumeOf(path_, volumes);
    // A folder that no drive holds is shown from "/" down.
    fill(volume ? volume->root : QStringLiteral("/"));
    connect(this, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        guard([&] { setPath(item->data(PathRole).toString()); });
    }, Qt::DirectConnection);
}

// The checks all come before path_ is set, so a path refused by one of them leaves both the rows
// and path_ alone. The folder already on show is not read again; refresh() does that.
void FolderTree::setPath(const QString& path)
{
    if (path.isEmpty())
        throw Error(QStringLiteral("no folder named"));
    const QList<Volume> volumes = drives_.volumes();
    const QString folder = Drives::normalized(path, volumes);
    if (!folderExists(folder))
        throw Error(QStringLiteral("no folder %1").arg(folder));
    const Volume volume = readyVolumeOf(volumes, folder);
    if (folder == path_)
        return;
    path_ = folder;
    fill(volume.root);
    // A handler may call setPath() again from here, so what follows reads path_, the folder the
    // tree ended on, and not the local folder.
    emit change();
    // The drive keeps the folder only once the tree has settled on it, and
    // only a folder that can be listed.
    if (folderListable(path_))
        drives_.setCurrentFolder(path_, volumes);
}

void FolderTree::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Backspace) {
        guard([&] {
            // The text is cut at the last slash: "/home/user" gives "/home". For "/home" that
            // slash is at 0, and the least length of 1 keeps "/". On the drive's root the key does
            // nothing, but is still taken.
            if (const std::optional<Volume> volume = drives_.volumeOf(path_); volume && path_ != volume->root)
                setPath(path_.left(std::max<qsizetype>(path_.lastIndexOf(u'/'), 1)));
        });
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

// Builds all the rows anew from path_, which must be set first and lie on the drive of `root`.
// Raises no change; that is left to the caller.
void FolderTree::fill(const QString& root)
{
    const QIcon openFolder = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QSignalBlocker quiet(this);
    clear();
    qsizetype depth = 0;
    QListWidgetItem* current = nullptr;
    for (const QString& folder : foldersDownTo(path_, root)) {
        // Two spaces a level: "/home/user" on "/" gives "/", then "home" after two spaces and
        // "user" after four.
        auto* item = new QListWidgetItem(openFolder, QString(depth * 2, u' ') + leafName(folder, root), this);
        item->setData(PathRole, folder);
        current = item;
        ++depth;
    }
    // When the subfolders are to be given, the rows end at the folder itself until setSubfolders()
    // brings them.
    subfoldersOwed_ = subfolders_ == Subfolders::Given;
    if (!subfoldersOwed_)
        addSubfolders(subfoldersOf(path_));
    // The chain holds at least the root, so there is a last row to choose: the folder on show.
    setCurrentItem(current);
    scrollToItem(current);
}

// Below the folder, which is the last entry of the path down to it.
void FolderTree::addSubfolders(const QStringList& names)
{
    const QIcon closedFolder = style()->standardIcon(QStyle::SP_DirClosedIcon);
    // Taken before the loop, while only the path's rows are there: three of them give six spaces,
    // one level deeper than the third. Rows added earlier would push the indent too far.
    const QString indent(qsizetype(count()) * 2, u' ');
    for (const QString& name : names) {
        auto* item = new QListWidgetItem(closedFolder, indent + name, this);
        item->setData(PathRole, joinPath(path_, name));
    }
}

void FolderTree::refresh()
{
    const QList<Volume> volumes = drives_.volumes();
    // If no drive holds the folder any more, the rows stay as they are.
    if (const std::optional<Volume> volume = Drives::volumeOf(path_, volumes))
        fill(volume->root);
}

void FolderTree::setSubfolders(const QString& folder, const QStringList& names)
{
    // A read made aside may end after the tree has moved on, or come twice for one folder. The
    // first would put another folder's names under this path, the second would list each name
    // twice, so both are dropped.
    if (!subfoldersOwed_ || folder != path_)
        return;
    subfoldersOwed_ = false;
    const QSignalBlocker quiet(this);
    addSubfolders(names);
    scrollToItem(currentItem());
}

} // namespace platform
