// SPDX-License-Identifier: MIT
#include "app/form1.h"
#include "testutil.h"

#include <QDir>
#include <QtTest>

namespace {

// The window is built over a prepared current folder, and its state is checked before any input
// reaches it; a second test closes it and looks for side effects. The folder must be filled and
// made current before makeWindow(), because the list is already complete when that returns.
// selectorEntries reads the sort choices back in their order for the comparison.
QStringList selectorEntries(const Form1& window)
{
    QStringList entries;
    for (int i = 0; i < window.Combo1->listCount(); ++i)
        entries.append(window.Combo1->itemText(i));
    return entries;
}

} // namespace

class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void listsCurrentFolderByName_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("statusLine");
        // Names sort without regard to case and with digits as numbers: img2 comes before Img10,
        // where a plain comparison would put Img10.jpg first of all. The hidden file and the text
        // file are left out, so the count is 4.
        QTest::newRow("pictures among other files")
            << QStringList{"Img10.jpg", "img2.JPG", "a.gif", "notes.txt", ".hidden.jpg", "c.bmp"}
            << QStringList{"a.gif", "c.bmp", "img2.JPG", "Img10.jpg"}
            << QStringLiteral("   0/   4   ﾌｧｲﾙを選択してください。");
        QTest::newRow("no matching file") << QStringList{"notes.txt", "photo.psd"} << QStringList()
                                          << QStringLiteral("   0/   0   ﾌｧｲﾙが存在しません。");
        QTest::newRow("empty folder") << QStringList() << QStringList()
                                      << QStringLiteral("   0/   0   ﾌｧｲﾙが存在しません。");
    }
    void listsCurrentFolderByName()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, expected);
        QFETCH(QString, statusLine);
        Sandbox box;
        for (const QString& name : files)
            box.write(name);
        QDir::setCurrent(box.path());
        TestDesktop desktop;
        auto window = desktop.makeWindow();

        QCOMPARE(listed(*window), expected);
        QCOMPARE(window->List1->listIndex(), -1);
        QCOMPARE(selectorEntries(*window),
                 (QStringList{"ファイル名昇順", "ファイル名降順", "時刻　新しい順", "時刻　古い順"}));
        QCOMPARE(window->Combo1->listIndex(), 0);
        QCOMPARE(window->Combo1->currentText(), QStringLiteral("ファイル名昇順"));
        QCOMPARE(window->Frame1->caption(), QStringLiteral("ﾌｧｲﾙ：%1").arg(expected.size()));
        QCOMPARE(window->Text1->text(), box.path());
        // The whole path is selected, so typing replaces it.
        QCOMPARE(window->Text1->selectedText(), box.path());
        QCOMPARE(window->Label2[1]->caption(), statusLine);
        // Gauges at 0 draw all five blocks filled. The doubled ampersand is how a label's text
        // writes a single visible one.
        QCOMPARE(window->Label2[0]->caption(),
                 QStringLiteral("X:■■■■■ Y:■■■■■\r\n矢印：移動 PageUp&&Down：前/次画像表示"));
        QCOMPARE(window->caption(), QStringLiteral("ルカンタ Ver2.0"));
        QCOMPARE(window->LastListIndex, -1);
        const Module1& state = window->module;
        QCOMPARE(state.Gauge, (std::array<qint32, 2>{0, 0}));
        QCOMPARE(state.ScrollDir, (std::array<qint32, 2>{0, 0}));
        QCOMPARE(state.FileStep, 0);
        QCOMPARE(state.FromClipboard, 0);
        QCOMPARE(state.KeyMode, 0);
        QVERIFY(desktop.messages.isEmpty());
    }

    // Closing the only window is the end: nothing is asked and nothing saved.
    void closingEndsWithoutQuestion()
    {
        Sandbox box;
        box.write("a.jpg");
        QDir::setCurrent(box.path());
        TestDesktop desktop;
        auto window = desktop.makeWindow();
        window->show();
        // Qt itself ends the program once the last window closes, which is why no end request
        // reaches the desktop below.
        QVERIFY(qApp->quitOnLastWindowClosed());
        QVERIFY(window->close());
        QVERIFY(!window->isVisible());
        QVERIFY(desktop.messages.isEmpty());
        QCOMPARE(desktop.endRequests, 0);
        // Settings written on closing would show up as entries in this folder.
        QVERIFY(QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).isEmpty());
    }
};

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
