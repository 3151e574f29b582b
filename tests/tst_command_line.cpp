// SPDX-License-Identifier: MIT
// `rukanta [PATH]`: what each command line prints, the status it ends with,
// and where the window starts and what it has chosen.
#include "app/command_line.h"
#include "app/form1.h"
#include "testutil.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>

namespace {

// What a person's click on an entry leaves behind, to hold a start on a file against.
struct Chosen {
    // The row `listIndex()` gives in `List1`; it is -1 when nothing is chosen.
    int index;
    QString tooltip;
    QString status;
    QString gaugeLine;
    std::array<qint32, 2> gauges;
    QRect shownAt;
    // The size of `Pic[0]`, which `FirstPaint` records as its source too: 640 x 480 once `b.bmp`
    // is chosen.
    QSize sourceSize;
    QStringList tree;
    int treeRow;

    // Copies the values out of the window, so the result outlives it. The braces fill the fields
    // by position, so their order must follow the declarations: two strings swapped would still
    // compile.
    static Chosen of(const Form1& window)
    {
        QStringList tree;
        for (int row = 0; row < window.Dir1->count(); ++row)
            tree.append(window.Dir1->item(row)->text());
        return {window.List1->listIndex(),   window.List1->toolTip(),
                window.Label2[1]->caption(), window.Label2[0]->caption(),
                window.module.Gauge,         window.Pic[1]->geometry(),
                window.Pic[0]->size(),       tree,
                window.Dir1->currentRow()};
    }
    // Compares the fields one by one, so a field added above joins the comparison by itself, but
    // `of` must fill it.
    bool operator==(const Chosen&) const = default;
};

// Gives the state to hold a start on a file against, from a second desktop and window of its own.
// `name` must be in the folder's list: `indexOf` gives -1 otherwise, and there is no entry to
// click.
Chosen clickedEntry(const QString& folder, const QString& name)
{
    // `makeWindow` is given no folder, so the current one must be set before the window is made.
    // It belongs to the whole process and stays changed afterwards.
    QDir::setCurrent(folder);
    TestDesktop desktop;
    auto window = desktop.makeWindow();
    window->show();
    const int index = int(listed(*window).indexOf(name));
    const QRect entry = window->List1->visualRect(window->List1->model()->index(index, 0));
    // The click goes to the viewport, because `visualRect` is in the viewport's coordinates.
    QTest::mouseClick(window->List1->viewport(), Qt::LeftButton, {}, entry.center());
    return Chosen::of(*window);
}

// pics/ holds a.jpg and b.bmp, which the list shows, .secret.jpg and
// notes.txt, which it leaves out, and a folder; here/ holds -odd.jpg and
// z.jpg and is the current folder.
void makeFolders(const Sandbox& box)
{
    box.mkdir("pics/sub");
    box.picture("pics/a.jpg", {64, 48}, "JPEG");
    // Its size differs from the 160 x 160 of the start picture and the 64 x 48 of the others, so
    // the size alone tells that this one is shown.
    box.picture("pics/b.bmp", {640, 480}, "BMP");
    // A real JPEG like `a.jpg`, so that only its name can be why the list leaves it out.
    box.picture("pics/.secret.jpg", {64, 48}, "JPEG");
    box.write("pics/notes.txt", "words");
    box.picture("here/-odd.jpg", {64, 48}, "JPEG");
    box.picture("here/z.jpg", {64, 48}, "JPEG");
    // The tests' relative paths start from here: `../pics` is the folder beside it, and no path at
    // all means this one.
    QDir::setCurrent(box.file("here"));
}

// What the window held when anything in it was first painted.
class FirstPaint : public QObject {
public:
    // A filter on the application sees an event before the widget it is meant for does, whichever
    // widget that is. `QObject` takes the filter away again when this is destroyed.
    FirstPaint() { qApp->installEventFilter(this); }
    bool seen = false;
    QStringList listed;
    QString count;
    QSize source;

protected:
    // Runs ahead of the painting itself, so what is recorded is what the window held going into
    // its first paint. `seen` then stays true, and later paints change nothing.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        // A paint of any child counts: `window()` climbs from it to its top-level widget, and the
        // cast leaves out windows that are not a `Form1`.
        auto* window = widget ? qobject_cast<Form1*>(widget->window()) : nullptr;
        if (event->type() == QEvent::Paint && window && !seen) {
            seen = true;
            // The `::` is needed, as the member of the same name hides the helper function.
            listed = ::listed(*window);
            count = window->Frame1->caption();
            source = window->Pic[0]->size();
        }
        // False passes the event on; true would swallow it, and the widgets would not paint.
        return false;
    }
};

} // namespace

// Qt Test runs each test slot once for each row of the `_data` slot that bears its name, so the
// two names must be kept in step.
class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void commandLines_data();
    void commandLines();
    void firstPaint_data();
    void firstPaint();
    void withoutADisplay_data();
    void withoutADisplay();
    void unreadablePaths_data();
    void unreadablePaths();
};

// The values of a row must follow the columns' order and types. The rows expect status 0 for a
// start, help or version, 1 for a path that can't be opened and 2 for wrong usage.
void CommandLineTest::commandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("errors");
    // Relative to the sandbox; empty when no window opens.
    QTest::addColumn<QString>("startFolder");
    // Empty when nothing is chosen.
    QTest::addColumn<QString>("chosen");

    const QString noNote;
    QTest::newRow("nothing: the current folder") << QStringList{} << 0 << "" << noNote << "here" << "";
    QTest::newRow("a folder") << QStringList{"../pics"} << 0 << "" << noNote << "pics" << "";
    // Must end in the same folder text as the row above, since the test compares the window's
    // paths with `pics` written plainly.
    QTest::newRow("a folder, written loosely") << QStringList{"../pics/./"} << 0 << "" << noNote << "pics" << "";
    QTest::newRow("a picture") << QStringList{"../pics/b.bmp"} << 0 << "" << noNote << "pics" << "b.bmp";
    QTest::newRow("after the options' end") << QStringList{"--", "-odd.jpg"} << 0 << "" << noNote << "here"
                                            << "-odd.jpg";
    // A file that is there but not listed is no failure: its folder still opens with status 0, and
    // a note goes to the errors.
    QTest::newRow("hidden, so not listed")
        << QStringList{"../pics/.secret.jpg"} << 0 << ""
        << "rukanta: ../pics/.secret.jpg: not in the file list (its filters leave it out); nothing chosen\n"
        << "pics" << "";
    QTest::newRow("not a picture, so not listed")
        << QStringList{"../pics/notes.txt"} << 0 << ""
        << "rukanta: ../pics/notes.txt: not in the file list (its filters leave it out); nothing chosen\n"
        << "pics" << "";
    QTest::newRow("missing") << QStringList{"gone.jpg"} << 1 << ""
                             << "rukanta: gone.jpg: No such file or directory\n" << "" << "";
    // An empty argument is a path that does not exist, not the same as no argument, which opens
    // the current folder.
    QTest::newRow("empty") << QStringList{""} << 1 << "" << "rukanta: : No such file or directory\n" << "" << "";
    QTest::newRow("through a file") << QStringList{"../pics/b.bmp/c.jpg"} << 1 << ""
                                    << "rukanta: ../pics/b.bmp/c.jpg: Not a directory\n" << "" << "";
    QTest::newRow("two paths") << QStringList{"../pics", "../pics/b.bmp"} << 2 << ""
                               << "rukanta: one PATH at most, not 2\nUsage: rukanta [PATH]\n" << "" << "";
    // The value after `-style` must be skipped with its option. Were `fusion` taken for a path,
    // there would be two and the status would be 2.
    QTest::newRow("Qt's options, left to Qt")
        << QStringList{"-style", "fusion", "-reverse", "../pics/b.bmp"} << 0 << "" << noNote << "pics"
        << "b.bmp";
    QTest::newRow("unknown option")
        << QStringList{"--full-screen"} << 2 << ""
        << "rukanta: unknown option '--full-screen' (a file whose name starts with '-': rukanta -- --full-screen)\n"
           "Usage: rukanta [PATH]\n"
        << ""
        << "";
    QTest::newRow("a file named as an option")
        << QStringList{"-dash.jpg"} << 2 << ""
        << "rukanta: unknown option '-dash.jpg' (a file whose name starts with '-': rukanta -- -dash.jpg)\n"
           "Usage: rukanta [PATH]\n"
        << ""
        << "";
    // The option is refused even after a good path, and is quoted whole, with its value.
    QTest::newRow("an unknown option with a value")
        << QStringList{"../pics", "--zoom=2"} << 2 << ""
        << "rukanta: unknown option '--zoom=2' (a file whose name starts with '-': rukanta -- --zoom=2)\n"
           "Usage: rukanta [PATH]\n"
        << ""
        << "";
    // Help comes before the path is looked at: `gone.jpg` is missing, yet the status is 0 and
    // there is no complaint.
    QTest::newRow("help") << QStringList{"--help", "gone.jpg"} << 0
                          << "Usage: rukanta [PATH]\n"
                             "Shows the pictures of a folder: with no PATH the current folder, with a\n"
                             "folder that folder, with a picture file its folder with that picture shown.\n"
                             "\n"
                             "  -h, --help     show this help and end\n"
                             "  -v, --version  show the version and end\n"
                          << noNote << "" << "";
    // `qVersion()` is the version of the Qt running, so the expected text follows the library in
    // use.
    QTest::newRow("version") << QStringList{"--version"} << 0
                             << QStringLiteral("rukanta 2.0\nQt %1\n").arg(qVersion()) << noNote << "" << "";
    QTest::newRow("version, short, beside a path") << QStringList{"-v", "../pics"} << 0
                                                   << QStringLiteral("rukanta 2.0\nQt %1\n").arg(qVersion())
                                                   << noNote << "" << "";
}

void CommandLineTest::commandLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitStatus);
    QFETCH(QString, output);
    QFETCH(QString, errors);
    QFETCH(QString, startFolder);
    QFETCH(QString, chosen);
    Sandbox box;
    makeFolders(box);

    // Declared before `start`, so that it is destroyed after the window that uses its services.
    TestDesktop desktop;
    QString printed, complaints;
    QTextStream out(&printed), err(&complaints);
    // The program's name goes first, as in `argv`; the arguments of the row come after it.
    const Start start = startFromCommandLine(QStringList{"rukanta"} + arguments, desktop.services(), out, err);

    QCOMPARE(start.exitStatus, exitStatus);
    QCOMPARE(printed, output);
    QCOMPARE(complaints, errors);
    QCOMPARE(bool(start.window), !startFolder.isEmpty());
    // A start that opens no window must leave the current folder where `makeFolders` put it; the
    // checks further down need a window.
    if (!start.window) {
        QCOMPARE(QDir::currentPath(), box.file("here"));
        return;
    }
    const Form1& window = *start.window;
    QVERIFY(desktop.messages.isEmpty());
    const QString folder = box.file(startFolder);
    QCOMPARE(window.Dir1->path(), folder);
    QCOMPARE(window.File1->path(), folder);
    QCOMPARE(window.Text1->text(), folder);
    QCOMPARE(window.Drive1->currentText().left(1), QStringLiteral("/"));
    QCOMPARE(window.Combo1->listIndex(), 0);
    QCOMPARE(window.caption(), QStringLiteral("ルカンタ Ver2.0"));
    if (chosen.isEmpty()) {
        QCOMPARE(window.List1->listIndex(), -1);
        QCOMPARE(window.Pic[1]->picture().size(), QSize(160, 160));  // the start picture
        return;
    }
    QCOMPARE(window.List1->list(window.List1->listIndex()), chosen);
    // Choosing from the command line must leave what a click leaves, down to the gauges and the
    // folder tree. The first window is still open while `clickedEntry` makes its own.
    QCOMPARE(Chosen::of(window), clickedEntry(folder, chosen));
}

void CommandLineTest::firstPaint_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QSize>("source");
    const QSize start(160, 160);
    // An empty path here stands for no argument at all, unlike the row "empty" of `commandLines`.
    QTest::newRow("nothing: listed first") << "" << QStringList{"-odd.jpg", "z.jpg"} << start;
    QTest::newRow("a folder: listed first") << "../pics" << QStringList{"a.jpg", "b.bmp"} << start;
    // `pics` has two pictures the list shows, but a single one is expected here: the paint has to
    // come before the folder is listed.
    QTest::newRow("a picture: shown first") << "../pics/b.bmp" << QStringList{"b.bmp"} << QSize(640, 480);
    QTest::newRow("a picture left out: listed first, nothing shown")
        << "../pics/.secret.jpg" << QStringList{"a.jpg", "b.bmp"} << start;
}

// On a file the list will hold, the window paints the picture before its
// folder is listed (the list holds that file alone then, and the panel counts
// it); every other start lists the folder before anything is painted.
void CommandLineTest::firstPaint()
{
    QFETCH(QString, path);
    QFETCH(QStringList, listed);
    QFETCH(QSize, source);
    Sandbox box;
    makeFolders(box);
    TestDesktop desktop;
    QString printed, complaints;
    QTextStream out(&printed), err(&complaints);
    // Made before the start, so that no paint can come ahead of the filter.
    FirstPaint first;

    const Start start = startFromCommandLine(path.isEmpty() ? QStringList{"rukanta"} : QStringList{"rukanta", path},
                                             desktop.services(), out, err);

    QVERIFY(start.window);
    // Runs the event loop until a paint has been seen, and returns at once if one came during the
    // start.
    QVERIFY(QTest::qWaitFor([&] { return first.seen; }));
    QCOMPARE(first.listed, listed);
    QCOMPARE(first.count, QStringLiteral("ﾌｧｲﾙ：%1").arg(listed.size()));
    QCOMPARE(first.source, source);
}

void CommandLineTest::withoutADisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    // -1: the viewer still runs.
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QString>("errors");
    QTest::newRow("unknown option") << QStringList{"--no-such-option"} << 2
                                    << "rukanta: unknown option '--no-such-option' (a file whose name starts with "
                                       "'-': rukanta -- --no-such-option)\nUsage: rukanta [PATH]\n";
    // `offscreen` belongs to `-platform`, so the complaint must name `-x`.
    QTest::newRow("unknown option after Qt's")
        << QStringList{"-platform", "offscreen", "-x"} << 2
        << "rukanta: unknown option '-x' (a file whose name starts with '-': rukanta -- -x)\nUsage: rukanta [PATH]\n";
    QTest::newRow("Qt's options reach Qt")
        << QStringList{"-platform", "offscreen", "-style", "fusion", "-reverse"} << -1 << "";
}

// The real viewer with no display: a usage error ends it with its status
// before Qt looks for a display, and Qt's own options still work.
void CommandLineTest::withoutADisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitStatus);
    QFETCH(QString, errors);
    QProcessEnvironment bare = QProcessEnvironment::systemEnvironment();
    // Any of these inherited from the surroundings could give the viewer a display or a platform
    // the row did not ask for.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        bare.remove(QString::fromLatin1(name));
    QProcess viewer;
    viewer.setProcessEnvironment(bare);
    viewer.start(QStringLiteral(RUKANTA_VIEWER), arguments);
    // A viewer meant to keep running counts as started when it is still there after 1.5 s; one
    // meant to end gets up to 30 s, but the wait is over as soon as it ends.
    const bool ended = viewer.waitForFinished(exitStatus < 0 ? 1500 : 30'000);
    if (exitStatus < 0) {
        QVERIFY2(!ended, viewer.readAllStandardError().constData());
        // Killed and waited for, so that the process is gone before its `QProcess` is destroyed.
        viewer.kill();
        viewer.waitForFinished();
        return;
    }
    QVERIFY(ended);
    // Comes before the exit code, which means nothing after a crash.
    QCOMPARE(viewer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(viewer.exitCode(), exitStatus);
    QCOMPARE(QString::fromUtf8(viewer.readAllStandardError()), errors);
}

void CommandLineTest::unreadablePaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error");
    QTest::newRow("a locked picture") << "pics/locked.jpg" << "rukanta: pics/locked.jpg: Permission denied\n";
    QTest::newRow("a locked folder") << "shut" << "rukanta: shut: Permission denied\n";
    QTest::newRow("a folder that can be listed, not entered")
        << "listed" << "rukanta: listed: Permission denied\n";
    // The path is repeated as it was given, while the folder that can't be listed is named in
    // full; the test puts the shared folder's path in for `%1`.
    QTest::newRow("a picture in a folder that can't be listed")
        << "unlisted/a.jpg" << "rukanta: unlisted/a.jpg: %1/unlisted: Permission denied\n";  // %1: the folder
}

// Root reads everything, so the viewer runs here as an unprivileged user, in
// a folder open to all; the check comes before any window, so no display is needed.
void CommandLineTest::unreadablePaths()
{
    QFETCH(QString, path);
    QFETCH(QString, error);
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (::geteuid() == 0 && setpriv.isEmpty())
        QSKIP("root reads everything, and setpriv is not there to try as another user");
    QTemporaryDir shared(QStringLiteral("/tmp/rukanta-unprivileged-XXXXXX"));
    // `QTemporaryDir` makes its folder for the owner alone, which would keep the other user out.
    // Each hex digit is one class of user, and 7 is read, write and enter.
    QVERIFY(QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7777)));
    const QDir folder(shared.path());
    for (const char* name : {"pics", "shut", "listed", "unlisted"})
        QVERIFY(folder.mkdir(QString::fromLatin1(name)));
    QVERIFY(blockPicture({8, 8}).save(folder.filePath("pics/locked.jpg")));
    QVERIFY(blockPicture({8, 8}).save(folder.filePath("unlisted/a.jpg")));
    // The permissions are taken away after the pictures are saved, as nothing could be written
    // into the closed folders by an ordinary user.
    QVERIFY(QFile::setPermissions(folder.filePath("pics/locked.jpg"), {}));
    QVERIFY(QFile::setPermissions(folder.filePath("shut"), {}));
    // 4 is read without enter: the names can be listed, but nothing inside can be reached.
    QVERIFY(QFile::setPermissions(folder.filePath("listed"), QFileDevice::Permissions(0x4444)));
    // 1 is enter without read: `a.jpg` can be opened by its name, but the folder can't be listed.
    QVERIFY(QFile::setPermissions(folder.filePath("unlisted"), QFileDevice::Permissions(0x1111)));
    const QString viewer = folder.filePath(QStringLiteral("rukanta"));
    // A copy in the shared folder can be reached by the unprivileged user wherever the built
    // viewer lies.
    QVERIFY(QFile::copy(QStringLiteral(RUKANTA_VIEWER), viewer));

    QProcess child;
    child.setWorkingDirectory(shared.path());
    QStringList command{viewer, path};
    // The `--` ends `setpriv`'s own options, so that what follows is the viewer and its path.
    if (::geteuid() == 0)
        command = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--"} + command;
    // Without root the viewer is the program itself. `start` takes the list by reference, so
    // `takeFirst` has removed the viewer from it before the arguments are read.
    child.start(::geteuid() == 0 ? setpriv : command.takeFirst(), command);
    QVERIFY(child.waitForFinished(60'000));
    // Given back before the comparisons, which leave the function when they fail, so that the
    // temporary folder can be emptied and removed.
    for (const char* name : {"shut", "listed", "unlisted"})
        QFile::setPermissions(folder.filePath(name), QFileDevice::Permissions(0x7777));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(child.readAllStandardError()), error.replace(QStringLiteral("%1"), shared.path()));
    QVERIFY(child.readAllStandardOutput().isEmpty());
}

// Makes the application object before the tests run; `FirstPaint` needs it for `qApp`.
QTEST_MAIN(CommandLineTest)
#include "tst_command_line.moc"
