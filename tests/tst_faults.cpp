// SPDX-License-Identifier: MIT
// Faults while the viewer runs: a settings store that holds garbage, a
// clipboard with nothing or a very large picture, file names that are not
// text, hold a line break or fill the 255 bytes a name may have, and paths
// near the system's length limit. None may crash, hang or leave a state that
// disagrees with the disk.
#include "app/form1.h"
#include "bad_pictures.h"
#include "base/file_names.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/keys.h"
#include "testutil.h"
#include "viewer_fixture.h"

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLockFile>
#include <QSettings>
#include <QtTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString settingsFile()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("RUKA")).fileName();
}

// Creates `name` (raw bytes) in `folder` holding a small picture.
void writePictureNamed(const QString& folder, const QByteArray& name)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    blockPicture({40, 30}).save(&buffer, "PNG");
    const int dir = ::open(platform::encodeFileName(folder).constData(), O_RDONLY | O_DIRECTORY);
    const int file = ::openat(dir, name.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    QVERIFY(file >= 0);
    QCOMPARE(::write(file, bytes.constData(), std::size_t(bytes.size())), ssize_t(bytes.size()));
    ::close(file);
    ::close(dir);
}

void enterKeyboardMode(Form1& window)
{
    window.Pic_Click(1);
    QCOMPARE(window.module.KeyMode, -1);
}

} // namespace

class FaultTest : public QObject {
    Q_OBJECT
private slots:
    void garbageSettingsStore();
    void settingsStoreThatCouldBlock_data();
    void settingsStoreThatCouldBlock();
    void clipboardWithoutPictureOrHuge_data();
    void clipboardWithoutPictureOrHuge();
    void oddNamesListSortAndShow_data();
    void oddNamesListSortAndShow();
    void pathsNearTheLengthLimit();
};

// A store that holds garbage is read as "nothing saved", and saving over it
// works and lasts.
void FaultTest::garbageSettingsStore()
{
    Sandbox box;
    const QString saved = box.mkdir("saved"), other = box.mkdir("other");
    QDir().mkpath(QFileInfo(settingsFile()).path());
    QFile garbage(settingsFile());
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write("\x01\xff[KANTEA\nfolda2=\x00\x02garbage]]]\n==\n", 32);
    garbage.close();

    TestDesktop desktop;
    QDir::setCurrent(other);
    auto window = desktop.makeWindow();
    window->DirectDir_Click(4);
    QCOMPARE(window->Dir1->path(), other);
    QCOMPARE(window->File1->path(), other);

    window->Dir1->setPath(saved);
    window->DirectDir_Click(3);
    window->Dir1->setPath(other);
    window->DirectDir_Click(4);
    QCOMPARE(window->Dir1->path(), saved);
    QCOMPARE(platform::getSetting("RUKA", "KANTEA", "folda2"), saved);
    QVERIFY(desktop.messages.isEmpty());
}

void FaultTest::settingsStoreThatCouldBlock_data()
{
    QTest::addColumn<QString>("store");
    QTest::addColumn<bool>("saves");
    QTest::newRow("a FIFO") << "fifo" << false;
    QTest::newRow("locked by a live writer") << "locked" << false;
    QTest::newRow("over a megabyte") << "large" << true;
}

// "呼出" reads nothing saved and "保存" answers within about a second,
// silently; a large store is written anew.
void FaultTest::settingsStoreThatCouldBlock()
{
    QFETCH(QString, store);
    QFETCH(bool, saves);
    Sandbox box;
    const QString saved = box.mkdir("saved"), other = box.mkdir("other");
    const QString path = settingsFile();
    QDir().mkpath(QFileInfo(path).path());
    QFile::remove(path);
    QLockFile writer(path + QStringLiteral(".lock"));
    if (store == u"fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    if (store == u"locked")
        QVERIFY(writer.lock());
    if (store == u"large")
        QVERIFY(bad_pictures::writeSparse(path, "[KANTEA]\nfolda2=" + saved.toUtf8() + "\n", 2 << 20));

    TestDesktop desktop;
    QDir::setCurrent(other);
    auto window = desktop.makeWindow();
    QElapsedTimer clock;
    clock.start();
    window->DirectDir_Click(4);
    QCOMPARE(window->Dir1->path(), other);
    window->Dir1->setPath(saved);
    // Pressed as the pointer does: a save that fails goes unnoticed.
    press(window->DirectDir[3]);
    window->Dir1->setPath(other);
    window->DirectDir_Click(4);
    QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(window->Dir1->path(), saves ? saved : other);
    QVERIFY(desktop.messages.isEmpty());
    QVERIFY(QFileInfo(path).size() < 1024 || !saves);
    QFile::remove(path);
}

void FaultTest::clipboardWithoutPictureOrHuge_data()
{
    QTest::addColumn<int>("content");
    QTest::addColumn<bool>("shown");
    QTest::newRow("nothing") << 0 << false;
    QTest::newRow("text") << 1 << false;
    QTest::newRow("a 9000 x 7000 picture") << 2 << true;
}

// V with no picture on the clipboard changes nothing and says nothing; a very
// large one is shown fitted.
void FaultTest::clipboardWithoutPictureOrHuge()
{
    QFETCH(int, content);
    QFETCH(bool, shown);
    Sandbox box;
    box.picture("a.png", {64, 48});
    TestDesktop desktop;
    auto window = shownViewer(desktop, box.path(), {"a.png"});
    window->List1->setListIndex(0);
    enterKeyboardMode(*window);
    QGuiApplication::clipboard()->clear();
    if (content == 1)
        QGuiApplication::clipboard()->setText(QStringLiteral("not a picture"));
    if (content == 2)
        QGuiApplication::clipboard()->setImage(blockPicture({9000, 7000}));
    const ShownState before = ShownState::of(*window);

    window->Form_KeyDown('V', 0);

    QVERIFY(desktop.messages.isEmpty());
    QCOMPARE(window->module.FromClipboard, 1);
    QCOMPARE(window->caption(), QStringLiteral("ルカンタ Ver2.0"));
    if (shown) {
        QCOMPARE(window->Pic[0]->picture().size(), QSize(9000, 7000));
        QCOMPARE(window->Pic[1]->width(), window->scaleWidth());
        QVERIFY(showsBlocks(shownImage(*window->Pic[1])));
    } else {
        QCOMPARE(ShownState::of(*window).drawing, before.drawing);
        QCOMPARE(window->Pic[1]->geometry(), before.place);
    }
}

void FaultTest::oddNamesListSortAndShow_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("bytes that are not UTF-8") << QByteArray("bad\xff\xfe-\xc3(.png");
    QTest::newRow("a line break") << QByteArray("two\nlines.png");
    QTest::newRow("255 bytes") << QByteArray(251, 'n') + ".png";
    QTest::newRow("255 bytes of full-width letters") << QByteArray("\xef\xbc\xa1").repeated(83) + "x.png";
}

// The name is listed as the disk holds it, in every order, and its picture is
// shown when it is chosen; the status line shows it too.
void FaultTest::oddNamesListSortAndShow()
{
    QFETCH(QByteArray, name);
    Sandbox box;
    writePictureNamed(box.path(), name);
    box.picture("plain.png", {20, 20});
    const QString decoded = platform::decodeFileName(name.constData());
    QDir::setCurrent(box.path());
    TestDesktop desktop;
    auto window = desktop.makeWindow();
    window->resize(637, 499);
    window->show();
    press(window->Opt[3]);
    for (int order = 0; order < 4; ++order) {
        window->Combo1->setListIndex(order);
        QVERIFY2(listed(*window).contains(decoded), qPrintable(QString::number(order)));
        QCOMPARE(listed(*window).size(), 2);
    }
    window->List1->setListIndex(int(listed(*window).indexOf(decoded)));
    QCOMPARE(window->Pic[0]->picture().size(), QSize(40, 30));
    QVERIFY(window->Label2[1]->caption().contains(decoded.left(11)));
    QVERIFY(platform::fileExists(platform::joinPath(window->Dir1->path(), decoded)));
}

// A folder whose path is just below the limit is opened and listed; a file in
// it whose full path passes the limit is listed but fails to open cleanly.
void FaultTest::pathsNearTheLengthLimit()
{
    Sandbox box;
    QString deep = box.path();
    while (deep.size() < 3900) {
        deep += u'/' + QString(std::min<qsizetype>(200, 3990 - deep.size()), u'd');
        QVERIFY(QDir().mkdir(deep));
    }
    writePictureNamed(deep, "short.jpg");
    writePictureNamed(deep, QByteArray(240, 'l') + ".jpg");
    TestDesktop desktop;
    auto window = desktop.makeWindow();
    window->resize(637, 499);
    window->show();
    window->Text1->setText(deep);
    window->Text1_KeyDown(platform::vk::Return, 0);
    QCOMPARE(window->Dir1->path(), deep);
    QCOMPARE(window->File1->path(), deep);
    QCOMPARE(window->List1->listCount(), 2);

    const int longEntry = window->List1->list(0).startsWith(u'l') ? 0 : 1;
    window->List1->setListIndex(1 - longEntry);
    QCOMPARE(window->Pic[0]->picture().size(), QSize(40, 30));
    const ShownState before = ShownState::of(*window);
    window->List1->setListIndex(longEntry);
    QCOMPARE(ShownState::of(*window), before);
    QVERIFY(desktop.messages.isEmpty());
}

QTEST_MAIN(FaultTest)
#include "tst_faults.moc"
