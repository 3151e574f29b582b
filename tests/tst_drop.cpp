// SPDX-License-Identifier: MIT
// A file or folder dragged from a file manager and dropped on the window
// opens as the command line opens it; any other drop is refused.
#include "app/form1.h"
#include "testutil.h"

#include <QDir>
#include <QMimeData>
#include <QUrl>
#include <QtTest>

namespace {

// Copy, move and link offered together, the usual case in the rows; two rows narrow it to one
// action, and without copy on offer the drop is refused.
constexpr Qt::DropActions FileManagerActions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

// The defaults describe a drag refused before the drop, so dragAndDrop can return an empty value
// for it.
struct Delivery {
    bool entered = false;
    bool dropped = false;
    Qt::DropAction action = Qt::IgnoreAction;
};

// Drags `data` onto the window at `at` and drops it there, as Qt's window
// delivers a drag: to the widget under that point that takes drops, or its
// nearest parent that does, as entering, moving and dropping.
Delivery dragAndDrop(QWidget& window, QPoint at, const QMimeData& data, Qt::DropActions actions)
{
    QWidget* target = window.childAt(at) ? window.childAt(at) : &window;
    // The climb stops at the window even if that takes no drops, so it can't leave the window; the
    // check after the loop catches that case.
    while (!target->isWindow() && !target->acceptDrops())
        target = target->parentWidget();
    if (!target->acceptDrops())
        return {};
    // Event positions count from the receiving widget's corner, so the point is mapped only once
    // the climb has settled on a target.
    const QPoint local = target->mapFrom(&window, at);
    QDragEnterEvent enter(local, actions, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return {};
    QDragMoveEvent move(local, actions, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(local), actions, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    // Read after delivery, so these are the handler's answers and not what was offered.
    return {true, drop.isAccepted(), drop.dropAction()};
}

QPoint centreOf(const QWidget& window, const QWidget& control)
{
    return control.mapTo(&window, control.rect().center());
}

} // namespace

// Each row runs drop() with its own sandbox and window. The process's current folder is shared
// between rows, so drop() sets it anew each time.
class DropTest : public QObject {
    Q_OBJECT
private slots:
    void drop_data();
    void drop();
};

void DropTest::drop_data()
{
    QTest::addColumn<QStringList>("urls");  // sandbox paths, or whole URLs with a scheme
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("actions");
    QTest::addColumn<QString>("control");   // the object name of what it is dropped on
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("folder");    // where the window then stands
    QTest::addColumn<QString>("chosen");

    const int all = int(FileManagerActions);
    QTest::newRow("a folder on the file list") << QStringList{"pics"} << "" << all << "List1" << true << "pics" << "";
    QTest::newRow("a folder on the picture") << QStringList{"pics"} << "" << all << "Pic(1)" << true << "pics" << "";
    QTest::newRow("a picture on the path box")
        << QStringList{"pics/b.bmp"} << "" << all << "Text1" << true << "pics" << "b.bmp";
    // The window already stands in this folder, so only the selection shows that the drop did
    // something.
    QTest::newRow("a picture beside the shown ones")
        << QStringList{"here/z.jpg"} << "" << all << "Frame1" << true << "here" << "z.jpg";
    QTest::newRow("a file the list leaves out")
        << QStringList{"pics/notes.txt"} << "" << all << "List1" << true << "pics" << "";
    QTest::newRow("a link only") << QStringList{"pics"} << "" << int(Qt::LinkAction) << "List1" << false << "here" << "";
    QTest::newRow("a move only") << QStringList{"pics"} << "" << int(Qt::MoveAction) << "List1" << false << "here" << "";
    // Either file alone would be taken; it is their number that refuses the drop.
    QTest::newRow("two files") << QStringList{"pics/a.jpg", "pics/b.bmp"} << "" << all << "List1" << false
                               << "here" << "";
    QTest::newRow("a web address") << QStringList{"https://example.org/a.jpg"} << "" << all << "List1" << false
                                   << "here" << "";
    QTest::newRow("plain text") << QStringList{} << "pics" << all << "List1" << false << "here" << "";
}

void DropTest::drop()
{
    QFETCH(QStringList, urls);
    QFETCH(QString, text);
    QFETCH(int, actions);
    QFETCH(QString, control);
    QFETCH(bool, taken);
    QFETCH(QString, folder);
    QFETCH(QString, chosen);
    Sandbox box;
    box.picture("pics/a.jpg", {64, 48}, "JPEG");
    box.picture("pics/b.bmp", {64, 48}, "BMP");
    box.write("pics/notes.txt", "words");
    box.picture("here/z.jpg", {64, 48}, "JPEG");
    // Set before the window is made, because the window starts in the process's current folder.
    // Refused rows expect it to be there still.
    QDir::setCurrent(box.file("here"));
    TestDesktop desktop;
    auto window = desktop.makeWindow();
    window->show();

    QMimeData data;
    QList<QUrl> dragged;
    // A colon marks a whole URL; the rows' sandbox paths have none and become file URLs.
    for (const QString& url : urls)
        dragged.append(url.contains(u':') ? QUrl(url) : QUrl::fromLocalFile(box.file(url)));
    data.setUrls(dragged);
    if (!text.isEmpty())
        data.setText(text);
    auto* over = window->findChild<QWidget*>(control);
    QVERIFY(over);
    const Delivery delivery = dragAndDrop(*window, centreOf(*window, *over), data, Qt::DropActions(actions));

    // A refusal may come on entering or on dropping; either counts as not taken.
    QCOMPARE(delivery.entered && delivery.dropped, taken);
    // The source acts on this answer: told that the files were moved, a file manager could delete
    // the originals.
    if (taken)
        QCOMPARE(delivery.action, Qt::CopyAction);
    QCOMPARE(window->Dir1->path(), box.file(folder));
    QCOMPARE(window->Text1->text(), box.file(folder));
    // Where nothing is chosen the row expects empty text, whatever index the list then reports.
    QCOMPARE(window->List1->list(window->List1->listIndex()), chosen);
    if (!chosen.isEmpty())
        QVERIFY(window->Label2[1]->caption().contains(QStringLiteral(" > ") + chosen));
    // Holds for the refused rows too: a refusal shows no message.
    QVERIFY(desktop.messages.isEmpty());
}

QTEST_MAIN(DropTest)
#include "tst_drop.moc"
