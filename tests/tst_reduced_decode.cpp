// SPDX-License-Identifier: MIT
// The loader's reduced reading of JPEGs: the picture decoded at the size it
// is shown at, its full decode put off until it is needed, and both the same
// picture as a plain full decode gives.
#include "picture/picture_loader.h"
#include "platform/error.h"
#include "testutil.h"

#include <QDirIterator>
#include <QImageReader>
#include <QtTest>

using namespace picture;
using platform::Error;

namespace {

QSize half(QSize own)
{
    return (own / 2).expandedTo(QSize(1, 1));
}

// Mean difference per channel over every pixel.
double meanDifference(const QImage& a, const QImage& b)
{
    const QImage p = a.convertToFormat(QImage::Format_RGB32), q = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < p.height(); ++y) {
        for (int x = 0; x < p.width(); ++x) {
            const QRgb s = p.pixel(x, y), t = q.pixel(x, y);
            sum += qAbs(qRed(s) - qRed(t)) + qAbs(qGreen(s) - qGreen(t)) + qAbs(qBlue(s) - qBlue(t));
        }
    }
    return sum / (3.0 * p.width() * p.height());
}

QStringList corpusJpegs(const QString& corpus)
{
    QStringList files;
    QDirIterator it(corpus, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QImageReader::imageFormat(path) == "jpeg")
            files.append(path);
    }
    files.sort();
    return files;
}

} // namespace

class ReducedDecodeTest : public QObject {
    Q_OBJECT
private slots:
    void corpusJpegsReadReducedAsInFull();
};

void ReducedDecodeTest::corpusJpegsReadReducedAsInFull()
{
    const QString corpus = corpusFolder();
    if (corpus.isEmpty())
        QSKIP("the picture corpus is not beside the repository");
    const QStringList files = corpusJpegs(corpus);
    QVERIFY(files.size() > 80);
    for (const QString& path : files) {
        QImage full;
        try {
            full = loadPicture(path);
        } catch (const Error&) {
        }
        PictureLoader loader;
        Picture picture;
        try {
            picture = loader.load(path, half);
        } catch (const Error&) {
        }
        QVERIFY2(picture.isNull() == full.isNull(), qPrintable(path));
        if (full.isNull())
            continue;
        QCOMPARE(picture.size(), full.size());
        const QSize shown = half(full.size());
        if (shown.width() < full.width() && shown.height() < full.height()) {
            // Turned and coloured as the full picture is; broken files may
            // differ where their damage decodes differently at another scale.
            const QImage reduced = picture.sourceFor(double(shown.width()) / full.width(),
                                                     double(shown.height()) / full.height());
            QVERIFY2(reduced.size() == shown, qPrintable(path));
            const QImage scaled = full.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            if (path.startsWith(corpus + QStringLiteral("/good/")))
                QVERIFY2(meanDifference(reduced, scaled) < 8, qPrintable(path));
        }
        QVERIFY2(picture.image() == full, qPrintable(path));
    }
}

QTEST_MAIN(ReducedDecodeTest)
#include "tst_reduced_decode.moc"
