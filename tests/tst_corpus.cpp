// SPDX-License-Identifier: MIT
// Every file of the shared picture corpora, read in place through the
// viewer's own loading path in each fit mode: a file that decodes shows at its
// own size (after its turn), one that fails leaves everything as it was.
#include "view/fitting.h"
#include "viewer_fixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QSet>

namespace {

struct CorpusFile {
    QString path;  // relative to the corpus folder
    bool decodes;
    QSize size;    // as shown: turned by its orientation
    // Over the pixel budget whole: shown smaller, or at its own size in parts.
    bool inParts = false;
};

// The manifest records Qt's own reader with its defaults. Ours decodes a few
// more: its allocation limit is 256 MB, not 128 MB, so this 2554 × 18803
// picture (192 MB) fits, broken header fields and all (every other file the
// old limit refused claims more than 256 MB); and where no reader knows the
// content, the name's suffix picks one, which reads these icons leniently.
const QHash<QString, QSize> DecodedByOurLoader = {
    {QStringLiteral("bad/bmp/Bad_unusual_extend_buffer_usage.bmp"), {2554, 18803}},
    {QStringLiteral("questionable/ico/lenient-bpp.ico"), {256, 256}},
    {QStringLiteral("questionable/ico/mask_1.cur"), {1, 4}},
    {QStringLiteral("questionable/ico/mask_L.cur"), {1, 4}},
};

// The rows of a manifest, each by its column names.
QList<QHash<QString, QString>> manifestRows(const QString& folder)
{
    QList<QHash<QString, QString>> rows;
    QFile manifest(folder + QStringLiteral("/MANIFEST.tsv"));
    if (!manifest.open(QIODevice::ReadOnly))
        return rows;
    const QStringList header = QString::fromUtf8(manifest.readLine()).trimmed().split(u'\t');
    while (!manifest.atEnd()) {
        const QStringList fields = QString::fromUtf8(manifest.readLine()).chopped(1).split(u'\t');
        QHash<QString, QString> row;
        for (qsizetype i = 0; i < header.size() && i < fields.size(); ++i)
            row.insert(header[i], fields[i]);
        rows.append(row);
    }
    return rows;
}

// The corpus of older formats: sizes as stored, with the EXIF turn named.
QList<CorpusFile> classicFiles(const QString& corpus)
{
    QList<CorpusFile> files;
    for (const QHash<QString, QString>& row : manifestRows(corpus)) {
        QSize size(row[QStringLiteral("width")].toInt(), row[QStringLiteral("height")].toInt());
        const QString orientation = row[QStringLiteral("orientation")];
        if (orientation.startsWith(u"rotate90") || orientation.startsWith(u"rotate270")
            || orientation == u"transpose" || orientation == u"transverse")
            size.transpose();
        const QString path = row[QStringLiteral("path")];
        if (DecodedByOurLoader.contains(path))
            files.append({path, true, DecodedByOurLoader[path]});
        else
            files.append({path, row[QStringLiteral("expected")] == u"decodes", size});
    }
    return files;
}

// The reference developer makes up a picture for these raw files, whose
// sensor data was stripped (a few bytes are left of it, or it would lie
// past the file's end): the loader refuses them instead of showing nothing
// at a camera's size, and the pixels libraw makes up for the RW2 depend on
// what memory held before it.
const QSet<QString> RefusedByOurLoader = {
    QStringLiteral("modern/questionable/raw/exiftool_canon350d_stripped.dng"),
    QStringLiteral("modern/questionable/raw/exiftool_d70_stripped.nef"),
    QStringLiteral("modern/questionable/raw/exiftool_lx3_stripped.rw2"),
    QStringLiteral("modern/questionable/raw/exiftool_m50_stripped.cr3"),
    QStringLiteral("modern/questionable/raw/exiv2_iphone12pro_proraw_stripped.dng"),
};

// The formats of the modern corpus that the loader reads here.
const QSet<QString> ModernFormatsRead = {QStringLiteral("apng"), QStringLiteral("webp"), QStringLiteral("jxl"),
                                         QStringLiteral("raw"),  QStringLiteral("heif"), QStringLiteral("avif")};

struct Decision {
    bool decodes;
    QSize size;
    bool inParts = false;
};

// Where our decoders part from the modern corpus's reference tools.
const QHash<QString, Decision> ModernDecisions = {
    // The AVIF reference tool leaves out a picture's turn and crop, which
    // ours applies: these show turned.
    {QStringLiteral("good/avif/libavif_abc_irot_alpha.avif"), {true, {256, 512}}},
    {QStringLiteral("good/avif/linku_kimono_irot90.avif"), {true, {722, 1024}}},
    // Cropped to 8 x 10, turned and mirrored: the file flags its transforms
    // as not essential, which readers may still apply, and a picture shown
    // as its file describes it is the safer reading.
    {QStringLiteral("questionable/avif/libavif_clap_irot_imir_nonessential.avif"), {true, {10, 8}}},
    // libavif's strict checks are off: a missing alpha extent and an odd
    // crop offset on a subsampled picture harm nothing, and other readers
    // show both files (the crop is applied to the converted pixels).
    {QStringLiteral("questionable/avif/libavif_alpha_noispe.avif"), {true, {80, 80}}},
    {QStringLiteral("questionable/avif/linku_kimono_imir_irot_clap.avif"), {true, {385, 330}}},
    // The file names a 1197 x 1227 grid as its primary picture, which
    // decodes; the reference tool wrote out only the other picture it lists.
    {QStringLiteral("questionable/heif/pillowheif_invalid_primary_id.heic"), {true, {1197, 1227}}},
    // 200 megapixels, far over the pixel budget: a grid of 768 tiles, each
    // decoded and shrunk in turn to the size it is shown at, or decoded for
    // the parts on show at its own size.
    {QStringLiteral("questionable/heif/pillowheif_samsung_200MP.heic"), {true, {12240, 16320}, true}},
    // Ten bits a channel: whole, at eight bytes a pixel beside its decode's
    // working memory, past half the pixel budget, so it shows in parts at
    // its own size.
    {QStringLiteral("good/heif/pillowheif_sony_a7s3_10bit.hif"), {true, {4240, 2832}, true}},
    // A meta box whose size is 0 runs to the file's end, as any last box's
    // may; libavif 0.11 and libheif 1.15 stop at it.
    {QStringLiteral("bad/avif/libavif_meta_size0.avif"), {true, {33, 11}}},
    // A real iPhone 16 photograph with a gain map and six more auxiliary
    // pictures, which libheif 1.15 refuses to count; its grid shows, in
    // parts at its own size (whole, with its decode's working memory, it
    // takes more than half the pixel budget).
    {QStringLiteral("questionable/heif/vips_iphone16_gainmap.heic"), {true, {4284, 5712}, true}},
    // Shown at the size its box gives, the two rows its stream codes past
    // it cropped; libheif 1.15 shows them.
    {QStringLiteral("questionable/heif/qt_newlogoCCW_bad_icc.heic"), {true, {78, 110}}},
    // The picture's own data is whole, cropped to 16 x 16; only the data of
    // another picture, which nothing shows, runs past the file's end.
    {QStringLiteral("bad/heif/pillowheif_truncated.heic"), {true, {16, 16}}},
};

// The modern corpus: its sizes are as shown, for the formats read here.
QList<CorpusFile> modernFiles(const QString& corpus)
{
    QList<CorpusFile> files;
    for (const QHash<QString, QString>& row : manifestRows(corpus + QStringLiteral("/modern"))) {
        if (!ModernFormatsRead.contains(row[QStringLiteral("format")]))
            continue;
        const QString path = row[QStringLiteral("path")];
        const QSize size(row[QStringLiteral("width")].toInt(), row[QStringLiteral("height")].toInt());
        const bool decodes = row[QStringLiteral("expected")] == u"decodes"
            && !RefusedByOurLoader.contains(QStringLiteral("modern/") + path);
        const Decision decision = ModernDecisions.value(path, {decodes, size});
        files.append({QStringLiteral("modern/") + path, decision.decodes, decision.size, decision.inParts});
    }
    return files;
}

// Mean difference per channel, over every fourth pixel each way.
double sampledMeanDifference(const QImage& a, const QImage& b)
{
    double sum = 0;
    int samples = 0;
    for (int y = 0; y < a.height(); y += 4) {
        for (int x = 0; x < a.width(); x += 4) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            sum += qAbs(p.red() - q.red()) + qAbs(p.green() - q.green()) + qAbs(p.blue() - q.blue());
            samples += 3;
        }
    }
    return sum / qMax(samples, 1);
}

} // namespace

class CorpusTest : public QObject {
    Q_OBJECT
private slots:
    void everyFileShowsOrFailsCleanly_data();
    void everyFileShowsOrFailsCleanly();
    void turnedPicturesLookUpright_data();
    void turnedPicturesLookUpright();
};

void CorpusTest::everyFileShowsOrFailsCleanly_data()
{
    QTest::addColumn<bool>("modern");
    QTest::addColumn<int>("mode");
    for (const bool modern : {false, true}) {
        const char* corpus = modern ? "modern" : "classic";
        QTest::addRow("%s, fit to width", corpus) << modern << 0;
        QTest::addRow("%s, fit to height", corpus) << modern << 1;
        QTest::addRow("%s, natural size", corpus) << modern << 2;
    }
}

// In every fit mode: thin and huge pictures fit to sizes far beyond the
// window.
void CorpusTest::everyFileShowsOrFailsCleanly()
{
    QFETCH(bool, modern);
    QFETCH(int, mode);
    const QString corpus = corpusFolder();
    if (corpus.isEmpty())
        QSKIP("the picture corpus is not beside the repository");
    const QList<CorpusFile> files = modern ? modernFiles(corpus) : classicFiles(corpus);
    QVERIFY(files.size() > (modern ? 10 : 300));
    QStringList names;
    for (const CorpusFile& file : files)
        names.append(file.path);

    TestDesktop desktop;
    auto window = shownViewer(desktop, corpus, names);
    press(window->SizeAwase[mode]);
    const QSizeF client(window->scaleWidth(), window->scaleHeight());
    int shown = 0, refused = 0;
    for (int i = 0; i < files.size(); ++i) {
        const CorpusFile& file = files[i];
        window->module.Gauge = {30, 40};
        window->module.View_Scroll();
        const ShownState before = ShownState::of(*window);
        const QSize sourceBefore = window->Pic[0]->picture().size();
        QElapsedTimer clock;
        clock.start();

        window->List1->setListIndex(i);

        QVERIFY2(clock.elapsed() < 10000, qPrintable(file.path + QStringLiteral(" took too long")));
        QVERIFY2(desktop.messages.isEmpty(), qPrintable(file.path));
        if (file.decodes) {
            // A picture shown in parts has no whole picture to decode.
            const platform::PictureBox& source = *window->Pic[0];
            QCOMPARE(file.inParts ? source.heldPicture().size() : source.picture().size(), file.size);
            QCOMPARE(window->Pic[1]->placed().size(),
                     fitting::wholePixels(fitting::fittedSize(file.size, client, fitting::FitMode(mode))));
            QCOMPARE(window->module.Gauge, (std::array<qint32, 2>{0, 0}));
            QCOMPARE(window->caption(), before.caption);
            ++shown;
        } else {
            QVERIFY2(ShownState::of(*window) == before, qPrintable(file.path));
            QCOMPARE(window->Pic[0]->picture().size(), sourceBefore);
            ++refused;
        }
    }
    qInfo("%d shown, %d refused", shown, refused);
}

void CorpusTest::turnedPicturesLookUpright_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("upright");
    QTest::addColumn<QString>("name");
    for (const char* turn : {"2", "3", "6", "8"})
        QTest::newRow(turn) << "good/jpeg"
                            << "hopper.jpg" << QStringLiteral("hopper_orientation_%1.jpg").arg(QLatin1String(turn));
    // Each also has an EXIF orientation, which must not turn it again.
    QTest::newRow("HEIF mirrored") << "modern/good/heif"
                                   << "kimg_orientation6_irot270.heic"
                                   << "kimg_orientation2_imir.heic";
    QTest::newRow("HEIF cropped, turned and mirrored") << "modern/good/heif"
                                                       << "kimg_orientation6_irot270.heic"
                                                       << "kimg_crop_orientation7_clap_irot_imir.heic";
}

// Each file stores the same picture turned or mirrored (and cropped by a
// pixel or so), with the orientation that undoes it.
void CorpusTest::turnedPicturesLookUpright()
{
    QFETCH(QString, folder);
    QFETCH(QString, upright);
    QFETCH(QString, name);
    const QString corpus = corpusFolder();
    if (corpus.isEmpty())
        QSKIP("the picture corpus is not beside the repository");
    TestDesktop desktop;
    auto window = shownViewer(desktop, corpus + u'/' + folder, {upright, name});
    press(window->SizeAwase[2]);
    window->List1->setListIndex(0);
    const QImage reference = shownImage(*window->Pic[1]);
    window->List1->setListIndex(1);
    const QImage turned = shownImage(*window->Pic[1]);
    QVERIFY(qAbs(turned.width() - reference.width()) <= 2 && qAbs(turned.height() - reference.height()) <= 2);
    const QImage compared = reference.scaled(turned.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QVERIFY2(sampledMeanDifference(turned, compared) < 10, qPrintable(QString::number(sampledMeanDifference(turned, compared))));
}

QTEST_MAIN(CorpusTest)
#include "tst_corpus.moc"
