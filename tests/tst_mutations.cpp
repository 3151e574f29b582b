// SPDX-License-Identifier: MIT
// Damaged copies of every corpus picture that decodes, each opened through
// the viewer's own loading path: shown or refused cleanly, never a crash or
// a hang. The damage is seeded: RUKANTA_SEED=<n> repeats a run.
#include "app/form1.h"
#include "testutil.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QtTest>

namespace {

// The path is the corpus folder joined with the manifest's first column. The format is the second
// column, and it, not the file's suffix, picks the header layout in claimHugeSize.
struct CorpusPicture {
    QString path;
    QString format;
};

// A manifest that can't be opened gives an empty list, which the test then reports as a failure
// because no damaged copies were made.
QList<CorpusPicture> decodableCorpusPictures(const QString& corpus)
{
    QList<CorpusPicture> pictures;
    QFile manifest(corpus + QStringLiteral("/MANIFEST.tsv"));
    if (!manifest.open(QIODevice::ReadOnly))
        return pictures;
    manifest.readLine();
    while (!manifest.atEnd()) {
        const QStringList columns = QString::fromUtf8(manifest.readLine()).split(u'\t');
        // readLine keeps the line's end, so the third column equals "decodes" only when another
        // column follows it or the file ends right there.
        if (columns.size() > 2 && columns[2] == u"decodes")
            pictures.append({corpus + u'/' + columns[0], columns[1]});
    }
    return pictures;
}

// Byte by byte rather than through pointers into the array, so a short file
// is simply left as it is.
void putLittle(QByteArray& bytes, qsizetype at, quint32 value, int size)
{
    for (int i = 0; i < size && at + i < bytes.size(); ++i)
        bytes[at + i] = char(value >> (8 * i));
}

// The highest byte goes first: 300000 in four bytes is stored as 00 04 93 E0, where putLittle
// would store E0 93 04 00.
void putBig(QByteArray& bytes, qsizetype at, quint32 value, int size)
{
    for (int i = 0; i < size && at + i < bytes.size(); ++i)
        bytes[at + i] = char(value >> (8 * (size - 1 - i)));
}

// Reads from the highest byte down; bytes past the end count as zero, so a short file gives a
// smaller number instead of a read out of bounds.
quint32 littleAt(const QByteArray& bytes, qsizetype at)
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | (at + i < bytes.size() ? quint8(bytes[at + i]) : 0u);
    return value;
}

// `header` is where the 40-byte info header starts: after the 14-byte file header in a BMP, at 0
// in a DIB, at the image's offset in an icon. Width lies 4 bytes into it, height 8.
void claimHugeBmp(QByteArray& bytes, qsizetype header)
{
    putLittle(bytes, header + 4, 200000, 4);
    putLittle(bytes, header + 8, 200000, 4);
}

// Rewrites the size fields of the picture's header so that it claims far more
// pixels than the loader accepts. False where the format has no such field.
bool claimHugeSize(QByteArray& bytes, const QString& format)
{
    if (format == u"bmp" && bytes.startsWith("BM")) {
        claimHugeBmp(bytes, 14);
        return true;
    }
    if (format == u"dib") {
        claimHugeBmp(bytes, 0);
        return true;
    }
    if (format == u"gif") {
        putLittle(bytes, 6, 65535, 2);
        putLittle(bytes, 8, 65535, 2);
        return true;
    }
    // 33 bytes are the 8-byte signature and the whole IHDR chunk: length 4, type 4, data 13,
    // checksum 4.
    if (format == u"png" && bytes.size() >= 33) {
        putBig(bytes, 16, 300000, 4);
        putBig(bytes, 20, 300000, 4);
        // The checksum covers type and data, 17 bytes from offset 12, so it is computed after both
        // sizes are written. With a stale one the decoder could refuse the file for its checksum
        // and never look at the size.
        putBig(bytes, 29, crc32(bytes.mid(12, 17)), 4);
        return true;
    }
    if ((format == u"ico" || format == u"cur") && bytes.size() >= 22) {
        // The first directory entry follows the 6-byte icon header, and the image's offset is its
        // last field, at 6 + 12 = 18.
        const qsizetype image = littleAt(bytes, 18);
        // An image stored as PNG does not begin with a header length of 40, so such an icon gets
        // no huge copy.
        if (image + 40 > bytes.size() || littleAt(bytes, image) != 40)
            return false;
        claimHugeBmp(bytes, image);
        return true;
    }
    if (format == u"jpeg") {
        // Looks for a start-of-frame marker; C4, C8 and CC lie in the same range but start no
        // frame. After the marker come length (2 bytes) and precision (1), so height is at i + 5
        // and width at i + 7. The last byte written is i + 8, within the loop's bound.
        for (qsizetype i = 2; i + 9 < bytes.size(); ++i) {
            const quint8 marker = quint8(bytes[i + 1]);
            if (quint8(bytes[i]) == 0xFF && marker >= 0xC0 && marker <= 0xCF && marker != 0xC4
                && marker != 0xC8 && marker != 0xCC) {
                putBig(bytes, i + 5, 65000, 2);
                putBig(bytes, i + 7, 65000, 2);
                return true;
            }
        }
    }
    return false;
}

QByteArray truncated(const QByteArray& bytes, QRandomGenerator& random)
{
    // The new length runs from 0 to size - 1, so a file with content always loses at least one
    // byte. The minimum of 1 keeps the bound valid for an empty file.
    return bytes.left(random.bounded(qMax<qsizetype>(bytes.size(), 1)));
}

QByteArray withFlippedHeader(QByteArray bytes, QRandomGenerator& random)
{
    const int headerSize = int(qMin<qsizetype>(bytes.size(), 64));
    // Two flips can hit the same bit and cancel out, so a copy may come out less damaged than four
    // flips suggest.
    for (int flips = 0; flips < 4 && headerSize > 0; ++flips)
        bytes[random.bounded(headerSize)] ^= char(1 << random.bounded(8));
    return bytes;
}

} // namespace

class MutationTest : public QObject {
    Q_OBJECT
private slots:
    void damagedCopiesAreShownOrRefusedCleanly();
};

// All copies are written first, then opened one after another in a single window, so each refusal
// is checked against whatever the files before it left on show.
void MutationTest::damagedCopiesAreShownOrRefusedCleanly()
{
    const QString corpus = corpusFolder();
    if (corpus.isEmpty())
        QSKIP("the picture corpus is not beside the repository");
    const quint32 seed = qEnvironmentVariableIsSet("RUKANTA_SEED")
                             ? quint32(qEnvironmentVariableIntValue("RUKANTA_SEED"))
                             : 20261220u;
    // Printed before any damage is done, so the seed is in the log even when a picture ends the
    // run.
    qInfo("mutation seed %u (RUKANTA_SEED=%u repeats this run)", seed, seed);
    // The decoders' complaints about each damaged file are expected here.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio*=false"));
    // One generator serves all pictures in turn, so a seed repeats the same damage only with the
    // same manifest rows and file sizes.
    QRandomGenerator random(seed);

    Sandbox sandbox;
    QStringList names;
    int claims = 0;
    for (const CorpusPicture& picture : decodableCorpusPictures(corpus)) {
        QFile in(picture.path);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        const QString suffix = picture.path.section(u'.', -1);
        // Numbered by the copies made so far, so the stems skip: after m0000 comes m0002, or m0003
        // if a huge copy was added.
        const QString stem = QStringLiteral("m%1").arg(names.size(), 4, 10, QLatin1Char('0'));
        auto add = [&](const QString& kind, const QByteArray& damaged) {
            const QString name = stem + u'-' + kind + u'.' + suffix;
            sandbox.write(name, damaged);
            names.append(name);
        };
        add(QStringLiteral("cut"), truncated(bytes, random));
        add(QStringLiteral("flip"), withFlippedHeader(bytes, random));
        QByteArray huge = bytes;
        if (claimHugeSize(huge, picture.format)) {
            add(QStringLiteral("huge"), huge);
            ++claims;
        }
    }
    QVERIFY(!names.isEmpty());

    TestDesktop desktop;
    auto window = desktop.makeWindow();
    window->resize(637, 499);
    window->show();
    QTest::mouseClick(window->SizeAwase[2], Qt::LeftButton);
    window->Dir1->setPath(sandbox.path());
    // Replaces what the folder change listed, so that row i is names[i] whatever the filter and
    // sort order.
    window->List1->clear();
    window->List1->addItems(names);

    const QString caption = window->caption();
    int shown = 0, refused = 0;
    for (int i = 0; i < names.size(); ++i) {
        // A changed drawing key is the sign that the picture was shown; the place and gauges are
        // kept to prove that a refusal touched neither.
        const quint64 before = window->Pic[1]->drawingKey();
        const QRect placeBefore = window->Pic[1]->geometry();
        const auto gaugesBefore = window->module.Gauge;
        QElapsedTimer clock;
        clock.start();
        window->List1->setListIndex(i);
        QVERIFY2(clock.elapsed() < 20000, qPrintable(names[i] + QStringLiteral(" took too long")));
        QCOMPARE(window->caption(), caption);
        if (window->Pic[1]->drawingKey() != before) {
            QCOMPARE(window->Pic[1]->size(), window->Pic[0]->picture().size());
            ++shown;
        } else {
            QCOMPARE(window->Pic[1]->geometry(), placeBefore);
            QCOMPARE(window->module.Gauge, gaugesBefore);
            ++refused;
        }
    }
    QVERIFY(desktop.messages.isEmpty());
    qInfo("%lld damaged files (%d claiming a huge size): %d shown, %d refused",
          qlonglong(names.size()), claims, shown, refused);
}

QTEST_MAIN(MutationTest)
#include "tst_mutations.moc"
