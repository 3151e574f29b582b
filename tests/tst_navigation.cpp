// SPDX-License-Identifier: MIT
#include "app/form1.h"
#include "base/file_names.h"
#include "platform/collation.h"
#include "platform/desktop.h"
#include "testutil.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString ErrorTitle = QStringLiteral("エラー");
const QString FolderFailed = QStringLiteral("ディレクトリが無効、もしくは存在しません");
const QString DriveFailed = QStringLiteral("ドライブ名が無効、もしくは存在しません");
const QString TypedFolderInvalid = QStringLiteral("ディレクトリが無効または存在しません。");

// Set in the copy of this test that runs as an unprivileged user.
const char* const UnprivilegedFlag = "RUKANTA_TEST_UNPRIVILEGED";

enum Route { OpenInTree, Type, ChooseDrive, Shortcut, Recall, Toggle, SortChosen, SortKey };
enum Button { Documents = 0, Desktop = 1, Pictures = 2, Save = 3, RecallButton = 4 };

// A machine with three drives: "/" (which holds the folders under C/ and the
// start folder C/pics), D (a folder of the sandbox mounted as a drive of its
// own) and E (a drive without a medium). Every folder holds one picture named
// after it, so a list tells which folder it shows.
struct Machine {
    Sandbox sandbox;
    TestDesktop desktop;
    std::unique_ptr<Form1> window;

    // `extraFolders` are made before the tree first lists its folder.
    explicit Machine(const QStringList& extraFolders = {})
    {
        for (const QString& folder : QStringList{"C/pics/sub", "C/other", "D/photos", "E"} + extraFolders)
            sandbox.mkdir(folder);
        for (const char* picture : {"C/pics/pics.jpg", "C/pics/sub/sub.jpg", "C/other/other.jpg",
                                    "D/D.jpg", "D/photos/photos.jpg"})
            sandbox.picture(QString::fromLatin1(picture), {8, 8}, "JPG");
        desktop.volumes.append({at("D"), QStringLiteral("D"), true});
        desktop.volumes.append({at("E"), QStringLiteral("E"), false});
        window = desktop.makeWindow();
        window->Dir1->setPath(at("C/pics"));
    }

    // The folder's path; the drives D and E by their roots.
    QString at(const QString& relative) const
    {
        if (relative == u"D" || relative == u"E")
            return sandbox.file(relative) + u'/';
        return relative == u"/" ? relative : sandbox.file(relative);
    }

    QString driveOf(const QString& relative) const
    {
        return relative.startsWith(u'D') ? at("D") : relative.startsWith(u'E') ? at("E") : "/";
    }

    void dropDrive(const QString& root)
    {
        desktop.volumes.removeIf([&](const platform::Volume& v) { return v.root == root; });
    }

    platform::Volume& volume(const QString& root)
    {
        return *std::find_if(desktop.volumes.begin(), desktop.volumes.end(),
                             [&](const platform::Volume& v) { return v.root == root; });
    }

    void chooseDrive(const QString& root) const
    {
        window->Drive1->setCurrentIndex(window->Drive1->findData(root));
    }

    void type(const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        window->Text1->setText(text);
        QTest::keyClick(window->Text1, Qt::Key_Return, modifiers);
    }

    void openInTree(const QString& folder) const
    {
        platform::FolderTree& tree = *window->Dir1;
        for (int row = 0; row < tree.count(); ++row) {
            if (tree.item(row)->text().trimmed() == QFileInfo(folder).fileName())
                tree.setCurrentRow(row);
        }
        QTest::keyClick(&tree, Qt::Key_Return);
    }

    QSignalSpy refreshes() const
    {
        // Every refresh empties the list exactly once.
        return QSignalSpy(window->List1->model(), &QAbstractItemModel::modelAboutToBeReset);
    }

    // Where the window stands: drive, tree, file list, what the list shows and
    // the path box.
    QStringList place() const
    {
        const Form1& w = *window;
        QStringList names;
        for (int i = 0; i < w.List1->listCount(); ++i)
            names.append(w.List1->list(i));
        const bool allSelected = w.Text1->selectedText() == w.Text1->text();
        return {QStringLiteral("drive ") + w.Drive1->currentData().toString(),
                QStringLiteral("tree ") + w.Dir1->path(),
                QStringLiteral("files ") + w.File1->path(),
                QStringLiteral("list ") + names.join(u','),
                QStringLiteral("path box ") + w.Text1->text() +
                    (allSelected ? QStringLiteral(", all selected") : QString())};
    }

    // The place after a route to `relative`, whose picture the list shows.
    QStringList placeAt(const QString& relative) const
    {
        const QString folder = at(relative);
        const QString listed = relative == u"D" ? QStringLiteral("D.jpg")
                                                : QFileInfo(folder).fileName() + QStringLiteral(".jpg");
        return {QStringLiteral("drive ") + driveOf(relative), QStringLiteral("tree ") + folder,
                QStringLiteral("files ") + folder, QStringLiteral("list ") + listed,
                QStringLiteral("path box ") + folder + QStringLiteral(", all selected")};
    }

    QStringList messages() const
    {
        QStringList shown;
        for (const TestDesktop::Message& m : desktop.messages)
            shown.append(m.title + QStringLiteral(": ") + m.text);
        return shown;
    }
};

// A click as the person makes it; the controls' own `click` is their event.
void press(QAbstractButton* button)
{
    button->QAbstractButton::click();
}

QString titled(const QString& text)
{
    return ErrorTitle + QStringLiteral(": ") + text;
}

// The desktop's documents, desktop and pictures folders, as the user's folder
// settings name them.
void nameUserFolders(const QString& documents, const QString& desktop, const QString& pictures)
{
    QFile dirs(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/user-dirs.dirs"));
    QVERIFY(dirs.open(QIODevice::WriteOnly | QIODevice::Truncate));
    dirs.write(QStringLiteral("XDG_DOCUMENTS_DIR=\"%1\"\nXDG_DESKTOP_DIR=\"%2\"\nXDG_PICTURES_DIR=\"%3\"\n")
                   .arg(documents, desktop, pictures)
                   .toUtf8());
}

void saveFolder(const QString& folder)
{
    platform::saveSetting(QStringLiteral("RUKA"), QStringLiteral("KANTEA"), QStringLiteral("folda2"),
                          folder);
}

QString settingsFile()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("RUKA")).fileName();
}

// Environment variables set for its lifetime, then put back; a null value
// unsets one.
class Environment {
public:
    Environment(std::initializer_list<std::pair<const char*, QString>> values)
    {
        for (const auto& [name, value] : values) {
            saved_.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value.toUtf8());
        }
    }
    ~Environment()
    {
        for (const Saved& s : saved_) {
            if (s.wasSet)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
    }

private:
    struct Saved {
        const char* name;
        QByteArray value;
        bool wasSet;
    };
    QList<Saved> saved_;
};

} // namespace

class NavigationTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void routes_data();
    void routes();
    void errorPaths_data();
    void errorPaths();
    void typedPath_data();
    void typedPath();
    void doubleClickSelectsThePath();
    void nowhereToGo_data();
    void nowhereToGo();
    void saveMoveRecall();
    void recallAfterRestart();
    void saveOnAFreshAccount_data();
    void saveOnAFreshAccount();
    void saveWhereTheStoreCannotBeWritten_data();
    void saveWhereTheStoreCannotBeWritten();
    void failureInsideAnErrorPath_data();
    void failureInsideAnErrorPath();
    void shownFolderDeleted_data();
    void shownFolderDeleted();
    void folderTree();
    void unreadableFolder_data();
    void unreadableFolder();
};

void NavigationTest::initTestCase()
{
    // The settings and the user's folders of this test stay in its own
    // throwaway folder, also when it runs outside the isolating script.
    static QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QFile::remove(settingsFile());
}

void NavigationTest::cleanup()
{
    QFile::remove(settingsFile());
    QFile::remove(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/user-dirs.dirs"));
}

void NavigationTest::routes_data()
{
    QTest::addColumn<int>("route");
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("target");
    // The target was its drive's current folder before the route began.
    QTest::addColumn<bool>("visitedBefore");
    QTest::addColumn<int>("refreshes");

    QTest::newRow("tree, same drive") << int(OpenInTree) << 0 << "C/pics/sub" << false << 1;
    QTest::newRow("typed, same drive") << int(Type) << 0 << "C/other" << false << 1;
    QTest::newRow("documents, same drive") << int(Shortcut) << int(Documents) << "C/other" << false << 1;
    QTest::newRow("recall, same drive") << int(Recall) << 0 << "C/other" << false << 1;
    QTest::newRow("drive chosen") << int(ChooseDrive) << 0 << "D" << false << 2;
    QTest::newRow("drive chosen, back to its folder") << int(ChooseDrive) << 0 << "D/photos" << true << 2;
    QTest::newRow("typed, other drive") << int(Type) << 0 << "D/photos" << false << 4;
    QTest::newRow("typed, other drive's current folder") << int(Type) << 0 << "D/photos" << true << 2;
    QTest::newRow("pictures, other drive") << int(Shortcut) << int(Pictures) << "D/photos" << false << 3;
    QTest::newRow("desktop, other drive's current folder")
        << int(Shortcut) << int(Desktop) << "D/photos" << true << 2;
    QTest::newRow("recall, other drive") << int(Recall) << 0 << "D/photos" << false << 3;
    QTest::newRow("recall, other drive's current folder") << int(Recall) << 0 << "D/photos" << true << 2;
}

void NavigationTest::routes()
{
    QFETCH(int, route);
    QFETCH(int, button);
    QFETCH(QString, target);
    QFETCH(bool, visitedBefore);
    QFETCH(int, refreshes);

    Machine m;
    const QString folder = m.at(target);
    if (visitedBefore) {
        m.window->Dir1->setPath(folder);
        m.window->Dir1->setPath(m.at("C/pics"));
    }
    nameUserFolders(folder, folder, folder);
    saveFolder(folder);
    QSignalSpy refreshed = m.refreshes();

    switch (route) {
    case OpenInTree: m.openInTree(folder); break;
    case Type: m.type(folder); break;
    case ChooseDrive: m.chooseDrive(m.driveOf(target)); break;
    case Shortcut: press(m.window->DirectDir[button]); break;
    case Recall: press(m.window->DirectDir[RecallButton]); break;
    }

    QCOMPARE(refreshed.count(), refreshes);
    QCOMPARE(m.place(), m.placeAt(target));
    QCOMPARE(m.messages(), QStringList());
}

void NavigationTest::errorPaths_data()
{
    QTest::addColumn<int>("route");
    QTest::addColumn<QString>("target");
    // A drive that has gone, with its folder, since the selector listed the
    // drives.
    QTest::addColumn<QString>("gone");
    QTest::addColumn<QString>("message");

    QTest::newRow("tree: a stamp that can't be read") << int(OpenInTree) << "C/pics/broken" << ""
                                                      << FolderFailed;
    QTest::newRow("drive: not ready") << int(ChooseDrive) << "E" << "" << DriveFailed;
    QTest::newRow("drive: gone") << int(ChooseDrive) << "D" << "D" << DriveFailed;
    QTest::newRow("typed: nothing there") << int(Type) << "C/none" << "" << TypedFolderInvalid;
}

// A folder so deep that a long name in it makes a full path longer than the
// system takes: the file is listed, but its time can't be read for the time
// order.
QString folderWithUntimedFile(QString folder)
{
    while (folder.size() < 3800) {
        folder += u'/' + QString(200, u'd');
        QDir().mkdir(folder);
    }
    const int dir = ::open(platform::encodeFileName(folder).constData(), O_RDONLY | O_DIRECTORY);
    const int file = ::openat(dir, (QByteArray(250, 'f') + ".jpg").constData(), O_CREAT | O_WRONLY, 0644);
    ::close(file);
    ::close(dir);
    return folder;
}

// Each failure shows its message and leaves the window on the folder it
// stood on before (the drive's current folder, which is that folder here).
void NavigationTest::errorPaths()
{
    QFETCH(int, route);
    QFETCH(QString, target);
    QFETCH(QString, gone);
    QFETCH(QString, message);

    Machine m({"C/pics/broken"});
    const QString untimed = folderWithUntimedFile(m.at("C/pics/broken"));
    m.window->Combo1->setListIndex(2);
    if (!gone.isEmpty()) {
        m.dropDrive(m.at(gone));
        QVERIFY(QDir(m.at(gone)).removeRecursively());
    }
    m.desktop.messages.clear();

    switch (route) {
    // The tree shows only the next level; the deep folder is set as the
    // tree's own opening of an entry sets it.
    case OpenInTree: m.window->Dir1->setPath(target == "C/pics/broken" ? untimed : m.at(target)); break;
    case ChooseDrive: m.chooseDrive(m.at(target)); break;
    case Type: m.type(m.at(target)); break;
    }

    QCOMPARE(m.messages(), QStringList{titled(message)});
    QCOMPARE(m.place(), m.placeAt("C/pics"));
}

void NavigationTest::typedPath_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // The folder opened, relative to the sandbox; empty: the message shows.
    QTest::addColumn<QString>("opens");

    const int enter = Qt::Key_Return, none = Qt::NoModifier;
    QTest::newRow("a folder") << "C/other" << enter << none << "C/other";
    QTest::newRow("Shift+Enter") << "C/other" << enter << int(Qt::ShiftModifier) << "C/other";
    QTest::newRow("keypad Enter") << "C/other" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "C/other";
    QTest::newRow("ending in a slash") << "C/other/" << enter << none << "C/other";
    QTest::newRow("through ..") << "C/pics/../other" << enter << none << "C/other";
    QTest::newRow("relative") << "@C/other" << enter << none << "C/other";
    QTest::newRow("characters other systems refuse") << "C/a<b>|c?*" << enter << none << "C/a<b>|c?*";
    QTest::newRow("empty") << "@" << enter << none << "";
    QTest::newRow("a file") << "C/pics/pics.jpg" << enter << none << "";
    QTest::newRow("nothing there") << "C/none" << enter << none << "";
    QTest::newRow(".. past nothing") << "C/none/../other" << enter << none << "";
    QTest::newRow("relative, nothing there") << "@none" << enter << none << "";
    QTest::newRow("tilde") << "@~" << enter << none << "";
    QTest::newRow("tilde and a slash") << "@~/" << enter << none << "";
    QTest::newRow("thousands of characters") << "C/" + QString(5000, u'x') << enter << none << "";
    QTest::newRow("a zero character") << "C/other" + QString(QChar(0)) + "x" << enter << none << "";
    QTest::newRow("on a drive not ready") << "E" << enter << none << "";
}

// What was typed either names a folder, which opens, or the message shows and
// nothing but the path box changes. A leading "@" marks a text typed as it
// stands, not as a path in the sandbox.
void NavigationTest::typedPath()
{
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, opens);

    Machine m;
    m.sandbox.mkdir("C/a<b>|c?*");
    m.sandbox.picture("C/a<b>|c?*/a<b>|c?*.jpg", {8, 8}, "JPG");
    const QString before = QDir::currentPath();
    QDir::setCurrent(m.sandbox.path());
    const QStringList start = m.place();
    QSignalSpy refreshed = m.refreshes();

    m.window->Text1->setText(typed.startsWith(u'@') ? typed.mid(1) : m.at(typed));
    QTest::keyClick(m.window->Text1, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QDir::setCurrent(before);

    if (opens.isEmpty()) {
        QCOMPARE(m.messages(), QStringList{titled(TypedFolderInvalid)});
        QCOMPARE(m.place(), start);
        QCOMPARE(refreshed.count(), 0);
    } else {
        QCOMPARE(m.messages(), QStringList());
        QCOMPARE(m.place(), m.placeAt(opens));
    }
}

void NavigationTest::doubleClickSelectsThePath()
{
    Machine m;
    m.window->show();
    platform::TextBox& box = *m.window->Text1;
    box.setText(QStringLiteral("/a folder/with spaces"));
    box.setCursorPosition(3);
    // Other keys are the box's own: no check, no message, no move.
    QTest::keyClick(&box, Qt::Key_X);
    QCOMPARE(box.text(), QStringLiteral("/a xfolder/with spaces"));
    QCOMPARE(m.messages(), QStringList());
    QCOMPARE(m.window->Dir1->path(), m.at("C/pics"));

    QTest::mouseDClick(&box, Qt::LeftButton, {}, box.rect().center());
    QCOMPARE(box.selectedText(), box.text());
}

void NavigationTest::nowhereToGo_data()
{
    QTest::addColumn<int>("button");
    // The saved folder, or the folder the desktop names; empty: none.
    QTest::addColumn<QString>("folder");

    QTest::newRow("recall, nothing saved") << int(RecallButton) << "";
    QTest::newRow("recall, folder gone") << int(RecallButton) << "C/gone";
    QTest::newRow("recall, drive not ready") << int(RecallButton) << "E";
    QTest::newRow("documents, folder missing") << int(Documents) << "C/gone";
    QTest::newRow("desktop, on a drive not ready") << int(Desktop) << "E";
    QTest::newRow("pictures, a file") << int(Pictures) << "C/pics/pics.jpg";
}

// Nothing moves and nothing is said when the shortcut or the saved folder
// names no folder the tree can stand on.
void NavigationTest::nowhereToGo()
{
    QFETCH(int, button);
    QFETCH(QString, folder);

    Machine m;
    if (!folder.isEmpty()) {
        nameUserFolders(m.at(folder), m.at(folder), m.at(folder));
        saveFolder(m.at(folder));
    }
    const QStringList start = m.place();
    QSignalSpy refreshed = m.refreshes();

    press(m.window->DirectDir[button]);

    QCOMPARE(refreshed.count(), 0);
    QCOMPARE(m.place(), start);
    QCOMPARE(m.messages(), QStringList());
}

void NavigationTest::saveMoveRecall()
{
    Machine m;
    m.window->Dir1->setPath(m.at("D/photos"));
    press(m.window->DirectDir[Save]);
    // On disk at once: an immediate end loses nothing.
    QFile stored(settingsFile());
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QVERIFY(stored.readAll().contains(m.at("D/photos").toUtf8()));

    m.type(m.at("C/other"));
    QCOMPARE(m.place(), m.placeAt("C/other"));
    press(m.window->DirectDir[RecallButton]);
    QCOMPARE(m.place(), m.placeAt("D/photos"));
    QCOMPARE(m.messages(), QStringList());
}

void NavigationTest::recallAfterRestart()
{
    Machine m;
    m.window->Dir1->setPath(m.at("D/photos"));
    press(m.window->DirectDir[Save]);
    m.window.reset();

    m.window = m.desktop.makeWindow();
    QCOMPARE_NE(m.window->Dir1->path(), m.at("D/photos"));
    press(m.window->DirectDir[RecallButton]);
    QCOMPARE(m.place(), m.placeAt("D/photos"));
}

void NavigationTest::saveOnAFreshAccount_data()
{
    QTest::addColumn<QString>("config"); // XDG_CONFIG_HOME in the sandbox; empty: unset
    QTest::addColumn<QStringList>("made");
    QTest::newRow("a home without .config") << "" << QStringList{"home/.config"};
    QTest::newRow("a settings folder not made yet") << "not/made" << QStringList{"not", "not/made"};
}

// A new user's settings folder is not there yet: "保存" makes it, for the
// user alone, and "呼出" finds the folder, in this run and after a restart.
void NavigationTest::saveOnAFreshAccount()
{
    QFETCH(QString, config);
    QFETCH(QStringList, made);
    Machine m;
    const Environment fresh{{"HOME", m.sandbox.mkdir("home")},
                            {"XDG_CONFIG_HOME", config.isEmpty() ? QString() : m.at(config)}};
    m.window->Dir1->setPath(m.at("D/photos"));
    press(m.window->DirectDir[Save]);
    for (const QString& folder : made) {
        struct stat status;
        QCOMPARE(::stat(platform::encodeFileName(m.at(folder)).constData(), &status), 0);
        QVERIFY2(S_ISDIR(status.st_mode) && (status.st_mode & 0777) == 0700, qPrintable(folder));
    }

    m.type(m.at("C/other"));
    press(m.window->DirectDir[RecallButton]);
    QCOMPARE(m.place(), m.placeAt("D/photos"));
    m.window.reset();
    m.window = m.desktop.makeWindow();
    press(m.window->DirectDir[RecallButton]);
    QCOMPARE(m.place(), m.placeAt("D/photos"));
    QCOMPARE(m.messages(), QStringList());
}

void NavigationTest::saveWhereTheStoreCannotBeWritten_data()
{
    QTest::addColumn<bool>("folderInItsPlace");
    QTest::newRow("a folder in the store's place") << true;
    // Not even root makes a folder in /proc.
    QTest::newRow("a settings folder that can't be made") << false;
}

// "保存" has no failure of its own: a store that can't be written keeps
// nothing, says nothing, leaves the window where it is and does not wait.
void NavigationTest::saveWhereTheStoreCannotBeWritten()
{
    QFETCH(bool, folderInItsPlace);
    Machine m;
    const Environment config{
        {"XDG_CONFIG_HOME",
         folderInItsPlace ? qEnvironmentVariable("XDG_CONFIG_HOME") : QStringLiteral("/proc/rukanta/config")}};
    if (folderInItsPlace)
        QVERIFY(QDir().mkpath(settingsFile()));
    const QStringList start = m.place();

    QElapsedTimer clock;
    clock.start();
    press(m.window->DirectDir[Save]);
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));

    QCOMPARE(m.place(), start);
    press(m.window->DirectDir[RecallButton]);
    QCOMPARE(m.place(), start);
    QCOMPARE(m.messages(), QStringList());
    if (folderInItsPlace)
        QVERIFY(QDir().rmdir(settingsFile()));
}

void NavigationTest::failureInsideAnErrorPath_data()
{
    QTest::addColumn<int>("route");
    QTest::addColumn<QString>("message");
    QTest::newRow("drive's, back to a drive not ready") << int(ChooseDrive) << DriveFailed;
    QTest::newRow("tree's, back to a drive not ready") << int(Toggle) << FolderFailed;
}

// D/photos is shown when D's medium goes. Choosing the drive E, itself not
// ready, or a refresh of the folder gone, leads to an error path that moves
// back to D and fails there: the window settles on "/" and goes on working.
void NavigationTest::failureInsideAnErrorPath()
{
    QFETCH(int, route);
    QFETCH(QString, message);

    Machine m;
    m.window->Dir1->setPath(m.at("D/photos"));
    m.volume(m.at("D")).ready = false;
    QVERIFY(QDir(m.at("D/photos")).removeRecursively());

    if (route == ChooseDrive)
        m.chooseDrive(m.at("E"));
    else
        press(m.window->Opt[1]);

    QCOMPARE(m.messages(), QStringList{titled(message)});
    QCOMPARE(m.place().mid(0, 3), (QStringList{"drive /", "tree /", "files /"}));
    QCOMPARE(m.window->Text1->text(), QStringLiteral("/"));
    m.type(m.at("C/other"));
    QCOMPARE(m.place(), m.placeAt("C/other"));
}

void NavigationTest::shownFolderDeleted_data()
{
    QTest::addColumn<int>("route");
    QTest::newRow("a filter toggled") << int(Toggle);
    QTest::newRow("a sort order chosen") << int(SortChosen);
    QTest::newRow("a key in the sort selector") << int(SortKey);
}

// A refresh finds the folder on show gone: the tree's message, and the
// window goes to the nearest folder above it that is still there.
void NavigationTest::shownFolderDeleted()
{
    QFETCH(int, route);

    Machine m;
    m.window->Dir1->setPath(m.at("C/pics/sub"));
    QVERIFY(QDir(m.at("C/pics")).removeRecursively());

    switch (route) {
    case Toggle: press(m.window->Opt[1]); break;
    case SortChosen: m.window->Combo1->setCurrentIndex(1); break;
    case SortKey: QTest::keyClick(m.window->Combo1, Qt::Key_Shift); break;
    }

    QCOMPARE(m.messages(), QStringList{titled(FolderFailed)});
    const QString c = m.at("C");
    QCOMPARE(m.place(), (QStringList{"drive /", "tree " + c, "files " + c, "list ",
                                     "path box " + c + ", all selected"}));
}

// The tree shows the way down from the drive's root, then the folder's
// subfolders in the names' order; Enter or a double click opens an entry,
// Backspace goes one up.
void NavigationTest::folderTree()
{
    Machine m;
    for (const char* name : {"photos/b", "photos/A", "photos/a10", "photos/a9", "photos/.hidden"})
        m.sandbox.mkdir("D/" + QString::fromLatin1(name));
    m.window->show();
    platform::FolderTree& tree = *m.window->Dir1;
    m.type(m.at("D/photos"));

    QStringList entries;
    for (int row = 0; row < tree.count(); ++row)
        entries.append(tree.item(row)->text().trimmed());
    QStringList subfolders{"b", "A", "a10", "a9", ".hidden"};
    platform::sortByName(subfolders);
    QCOMPARE(entries, QStringList({m.at("D"), "photos"}) + subfolders);
    QCOMPARE(tree.currentItem()->text().trimmed(), QStringLiteral("photos"));

    QTest::keyClick(&tree, Qt::Key_Down);
    QTest::keyClick(&tree, Qt::Key_Return);
    QCOMPARE(tree.path(), m.at("D/photos/" + subfolders.first()));
    QTest::keyClick(&tree, Qt::Key_Backspace);
    QCOMPARE(tree.path(), m.at("D/photos"));
    QTest::keyClick(&tree, Qt::Key_Backspace);
    QCOMPARE(m.place(), m.placeAt("D"));
    QTest::keyClick(&tree, Qt::Key_Backspace);
    QCOMPARE(tree.path(), m.at("D"));

    const QRect rootEntry = tree.visualItemRect(tree.item(0));
    m.type(m.at("D/photos"));
    // QTest's double click is the second click of a pair only.
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, rootEntry.center());
    QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, rootEntry.center());
    QCOMPARE(m.place(), m.placeAt("D"));
    QCOMPARE(m.messages(), QStringList());
}

void NavigationTest::unreadableFolder_data()
{
    QTest::addColumn<int>("route");
    QTest::newRow("opened in the tree") << int(OpenInTree);
    QTest::newRow("typed") << int(Type);
}

// A folder that can't be listed gives the tree's message and takes the
// window back to the folder it stood on. Root reads every folder, so as root
// this case runs again in a copy of this test as an unprivileged user.
void NavigationTest::unreadableFolder()
{
    if (::geteuid() == 0) {
        QVERIFY2(!qEnvironmentVariableIsSet(UnprivilegedFlag), "could not leave root");
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            QSKIP("root reads every folder, and setpriv is not there to try as another user");
        QTemporaryDir shared(QStringLiteral("/tmp/rukanta-unprivileged-XXXXXX"));
        QVERIFY(QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7777)));
        const QString copy = shared.filePath(QStringLiteral("tst_navigation"));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
            env.insert(QString::fromLatin1(name), shared.path());
        env.insert(QString::fromLatin1(UnprivilegedFlag), QStringLiteral("1"));
        QProcess child;
        child.setProcessEnvironment(env);
        child.setWorkingDirectory(shared.path());
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", "--", copy,
                              QStringLiteral("unreadableFolder:") + QTest::currentDataTag()});
        QVERIFY(child.waitForFinished(120000));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 child.readAll().constData());
        return;
    }

    QFETCH(int, route);
    Machine m({"C/pics/locked"});
    const QString locked = m.at("C/pics/locked");
    QVERIFY(QFile::setPermissions(locked, {}));
    const QStringList start = m.place();

    if (route == OpenInTree)
        m.openInTree(locked);
    else
        m.type(locked);

    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(m.messages(), QStringList{titled(FolderFailed)});
    QCOMPARE(m.place(), start);
}

QTEST_MAIN(NavigationTest)
#include "tst_navigation.moc"
