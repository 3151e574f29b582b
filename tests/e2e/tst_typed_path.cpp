// SPDX-License-Identifier: MIT
// The built viewer in a real X window: a folder's path typed into the path
// box and Enter list that folder's pictures.
#include "e2e_driver.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace e2e;

namespace {

// Client-area places of the path box and the file list.
const QPoint PathBox(400, 89);
const QRect ListArea(394, 154, 213, 192);

// xdotool's key name for one character of a path.
QString keyName(QChar c)
{
    switch (c.unicode()) {
    case u'/': return QStringLiteral("slash");
    case u'.': return QStringLiteral("period");
    case u'-': return QStringLiteral("minus");
    case u'_': return QStringLiteral("underscore");
    default: return QString(c);
    }
}

// The rows of the list area that hold text: runs of scan lines with a dark
// pixel, one run per listed name.
int textRows(const QImage& shot)
{
    int rows = 0;
    bool inRow = false;
    for (int y = ListArea.top(); y <= ListArea.bottom(); ++y) {
        bool dark = false;
        for (int x = ListArea.left(); x <= ListArea.right() && !dark; ++x)
            dark = qGray(shot.pixel(x, y)) < 160;
        rows += dark && !inRow;
        inRow = dark;
    }
    return rows;
}

} // namespace

class TypedPathTest : public QObject {
    Q_OBJECT

private slots:
    void typedFolderListsItsPictures();
};

void TypedPathTest::typedFolderListsItsPictures()
{
    QTemporaryDir start;
    QVERIFY(start.isValid());
    const QString pictures = start.filePath(QStringLiteral("pictures"));
    QVERIFY(QDir().mkpath(pictures));
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    for (const char* name : {"first.bmp", "second.jpg", "third.jpeg"})
        QVERIFY(picture.save(pictures + u'/' + QString::fromLatin1(name)));

    std::unique_ptr<VirtualDisplay> display;
    std::unique_ptr<Viewer> viewer;
    E2E_TRY(display = std::make_unique<VirtualDisplay>(QSize(1024, 768)));
    E2E_TRY(viewer = std::make_unique<Viewer>(*display, start.path()));
    // The start folder holds no picture.
    E2E_TRY(viewer->waitForShot([](const QImage& shot) { return textRows(shot) == 0; }));

    E2E_TRY(viewer->click(PathBox));
    E2E_TRY(viewer->key(QStringLiteral("ctrl+a")));
    for (const QChar c : pictures)
        E2E_TRY(viewer->key(keyName(c)));
    E2E_TRY(viewer->key(QStringLiteral("Return")));

    E2E_TRY(viewer->waitForShot([](const QImage& shot) { return textRows(shot) == 3; }));
}

QTEST_GUILESS_MAIN(TypedPathTest)
#include "tst_typed_path.moc"
