// SPDX-License-Identifier: MIT
// HEIF and AVIF pictures made by their encoders: shown turned, mirrored and
// cropped as their boxes say (never by their EXIF as well), alpha kept, in
// sRGB, deep ones with all their levels; their thumbnails serving or
// standing in; AVIF sequences playing; and both stepped to after being read
// ahead, panned and copied in the window.
#include "isobmff_pictures.h"
#include "picture/decoder.h"
#include "picture/picture_loader.h"
#include "viewer_fixture.h"

#include <QClipboard>
#include <QColorSpace>
#include <QGuiApplication>
#include <QPainter>
#include <QSet>
#include <array>

using namespace isobmff_pictures;

namespace {

// The quarters of a picture, at their centres: top left, top right, bottom
// left, bottom right.
using Quarters = std::array<QColor, 4>;

// Samples at one and three quarters of each side, far from the edges where lossy coding blurs
// colours. In a 96 x 64 picture these are (24,16), (72,16), (24,48) and (72,48).
Quarters quartersOf(const QImage& image)
{
    const int w = image.width(), h = image.height();
    return {image.pixelColor(w / 4, h / 4), image.pixelColor(3 * w / 4, h / 4), image.pixelColor(w / 4, 3 * h / 4),
            image.pixelColor(3 * w / 4, 3 * h / 4)};
}

// Colour where it shows (a clear pixel has none to speak of), and alpha.
bool sameQuarters(const Quarters& shown, const Quarters& expected)
{
    // Alpha may differ by 8 and still count as equal. Colour is compared just where the expected
    // pixel isn't wholly clear, as encoders may store anything under a clear one.
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (qAbs(shown[i].alpha() - expected[i].alpha()) > 8
            || (expected[i].alpha() > 0 && !closeTo(shown[i], expected[i])))
            return false;
    }
    return true;
}

// Writes the four colours with their alpha in hex, so a failed check tells which quarter is wrong.
QString described(const Quarters& quarters)
{
    QStringList names;
    for (const QColor& colour : quarters)
        names.append(colour.name(QColor::HexArgb));
    return names.join(u' ');
}

// Red, green, blue and yellow quarters, the bottom ones half and wholly clear
// where `clear`.
QImage quarterPicture(QSize size, bool clear = false)
{
    QImage image(size, QImage::Format_ARGB32);
    // The sides are halved as whole numbers. With an odd side the last column or row would stay
    // unpainted, so callers pass even sizes.
    const int w = size.width() / 2, h = size.height() / 2;
    QPainter painter(&image);
    // Source mode writes alpha into the image as it is. With the usual blending, the half clear
    // blue would mix with pixels that were never set, and the transparent fill would change
    // nothing.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(0, 0, w, h, Qt::red);
    painter.fillRect(w, 0, w, h, Qt::green);
    painter.fillRect(0, h, w, h, clear ? QColor(0, 0, 255, 128) : QColor(Qt::blue));
    painter.fillRect(w, h, w, h, clear ? QColor(Qt::transparent) : QColor(Qt::yellow));
    return image;
}

// A JPEG has no alpha, hence the change to RGB32. The quarters stay in their normal places here,
// so a turn seen later comes from how the orientation was handled.
QByteArray jpegInput(int orientation)
{
    return jpegWithOrientation(quarterPicture({96, 64}).convertToFormat(QImage::Format_RGB32), orientation);
}

// The expected greys are BT.601 luma: red gives 0.299 x 255, about 76; green 0.587 x 255, about
// 150; blue 0.114 x 255, about 29; and yellow, red and green together, 226.
QColor grey(int level)
{
    return QColor(level, level, level);
}

// Qt's own colour conversion gives the expected result. P3Orange becomes roughly (216, 69, ...),
// redder and less green than its stored numbers, so a picture shown without conversion can be told
// apart.
QColor inSrgbFromDisplayP3(QColor colour)
{
    return QColorSpace(QColorSpace::DisplayP3).transformationToColorSpace(QColorSpace::SRgb).map(colour);
}

const QColor P3Orange(200, 80, 40);

// setColorSpace labels the pixels and leaves their numbers alone, so both variants hold the same
// values. Without the profile, the code points given to the encoder alone say which colours are
// meant.
QImage p3Picture(bool withProfile)
{
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(P3Orange);
    if (withProfile)
        image.setColorSpace(QColorSpace::DisplayP3);
    return image;
}

QImage solid(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

// The _data slots run the encoders and hand over finished files. The tests then go from the bare
// decoder, through its decoding of parts and the loader with its thumbnails and frames, up to keys
// pressed in a shown window, so a fault low down fails more than one test.
class HeifAvifTest : public QObject {
    Q_OBJECT
private slots:
    void showsAsItsBoxesSay_data();
    void showsAsItsBoxesSay();
    void coloursShowInSrgb_data();
    void coloursShowInSrgb();
    void deepPicturesKeepTheirLevels_data();
    void deepPicturesKeepTheirLevels();
    void gridPartsAreTheWholePicturesPixels_data();
    void gridPartsAreTheWholePicturesPixels();
    void thumbnailServesOrStandsIn_data();
    void thumbnailServesOrStandsIn();
    void sequencePlaysAtItsFrameDurations();
    void thumbnailShowsAtOnceInTheWindow();
    void steppedToAfterReadAheadPannedAndCopied_data();
    void steppedToAfterReadAheadPannedAndCopied();
};

void HeifAvifTest::showsAsItsBoxesSay_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<Quarters>("quarters");
    const QImage blocks = quarterPicture({96, 64});
    const QColor red = Qt::red, green = Qt::green, blue = Qt::blue, yellow = Qt::yellow;
    // Where the expected alpha is 0, sameQuarters ignores the colour, so any stored value passes
    // there.
    const QColor halfBlue(0, 0, 255, 128), clear(0, 0, 0, 0);
    // Keeps the top 48 of the 64 rows. The lower colours start at row 32 and the lower samples now
    // fall at row 36, so all four quarters can still be told apart.
    const QStringList crop{"--crop", "0,0,96,48"};
    QList<Coded> colourTiles;
    // The tiles are coded one by one and go into the grid row by row: red and green above, blue
    // and yellow below.
    for (const QColor& colour : {red, green, blue, yellow})
        colourTiles.append(codedOf(heic(solid({64, 48}, colour))));
    // The row with all three changes shows their order. Cropping leaves red, green, blue, yellow;
    // the quarter turn anticlockwise makes green, yellow, red, blue; the mirror then makes yellow,
    // green, blue, red. Mirroring before turning would end in red, blue, green, yellow. In the
    // HEIF grid, four tiles of 64 x 48 make 128 x 96, of which the canvas keeps 120 x 90, and the
    // samples at (30,22) and (90,67) still lie well inside their tiles.
    const struct {
        const char* name;
        QByteArray file;
        QSize size;
        Quarters quarters;
    } cases[] = {
        {"HEIF", heic(blocks), {96, 64}, {red, green, blue, yellow}},
        // The encoder keeps the EXIF but turns nothing: the picture shows as
        // stored, since HEIF's own boxes alone say how.
        {"HEIF with EXIF orientation 6 and no turn of its own",
         encodedWith("heif-enc", {"-q", "90"}, {jpegInput(6)}, "jpg"),
         {96, 64},
         {red, green, blue, yellow}},
        {"HEIF with alpha", heic(quarterPicture({96, 64}, true)), {96, 64}, {red, green, halfBlue, clear}},
        {"AVIF", avif(blocks), {96, 64}, {red, green, blue, yellow}},
        {"AVIF turned a quarter anticlockwise", avif(blocks, {"--irot", "1"}), {64, 96}, {green, yellow, red, blue}},
        {"AVIF turned three quarters anticlockwise",
         avif(blocks, {"--irot", "3"}),
         {64, 96},
         {blue, red, yellow, green}},
        {"AVIF mirrored left to right", avif(blocks, {"--imir", "1"}), {96, 64}, {green, red, yellow, blue}},
        {"AVIF mirrored top to bottom", avif(blocks, {"--imir", "0"}), {96, 64}, {blue, yellow, red, green}},
        {"AVIF cropped to its top right",
         avif(blocks, {"--crop", "48,0,48,32"}),
         {48, 32},
         {green, green, green, green}},
        // Cropped first, then turned, then mirrored.
        {"AVIF cropped, turned and mirrored",
         avif(blocks, crop + QStringList{"--irot", "1", "--imir", "1"}),
         {48, 96},
         {yellow, green, blue, red}},
        // The encoder turns the picture by its EXIF and keeps the EXIF too.
        {"AVIF with EXIF orientation 6, turned once",
         encodedWith("avifenc", {"--min", "0", "--max", "10"}, {jpegInput(6)}, "jpg"),
         {64, 96},
         {blue, red, yellow, green}},
        {"AVIF with alpha", avif(quarterPicture({96, 64}, true)), {96, 64}, {red, green, halfBlue, clear}},
        {"AVIF with premultiplied alpha",
         avif(quarterPicture({96, 64}, true), {"--premultiply"}),
         {96, 64},
         {red, green, halfBlue, clear}},
        // The luma of each quarter, by the encoder's BT.601 matrix.
        {"AVIF in grey", avif(blocks, {"--yuv", "400"}), {96, 64}, {grey(76), grey(150), grey(29), grey(226)}},
        // Tiles of 64 x 48, each a colour, whose canvas crops the last row
        // and column.
        {"HEIF grid of four tiles",
         gridFile(colourTiles, 2, 2, {64, 48}, {120, 90}),
         {120, 90},
         {red, green, blue, yellow}},
        {"AVIF grid with alpha",
         avif(quarterPicture({192, 128}, true), {"--grid", "2x2"}),
         {192, 128},
         {red, green, halfBlue, clear}},
    };
    for (const auto& c : cases)
        QTest::newRow(c.name) << c.file << c.size << c.quarters;
}

void HeifAvifTest::showsAsItsBoxesSay()
{
    QFETCH(QByteArray, file);
    QFETCH(QSize, size);
    QFETCH(Quarters, quarters);
    // An encoder run that gave no bytes stops here, instead of looking like a fault of the
    // decoder.
    QVERIFY(!file.isEmpty());
    // The name has no ending, so the format has to be told from the bytes.
    const QImage shown = picture::decodePicture(file, QStringLiteral("picture"));
    QCOMPARE(shown.size(), size);
    QVERIFY2(sameQuarters(quartersOf(shown), quarters), qPrintable(described(quartersOf(shown))));
}

void HeifAvifTest::coloursShowInSrgb_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("HEIF with a Display P3 profile") << heic(p3Picture(true)) << inSrgbFromDisplayP3(P3Orange);
    QTest::newRow("AVIF with a Display P3 profile") << avif(p3Picture(true)) << inSrgbFromDisplayP3(P3Orange);
    QTest::newRow("AVIF at 10 bits with a Display P3 profile")
        << avif(p3Picture(true), {"--depth", "10"}) << inSrgbFromDisplayP3(P3Orange);
    // heif-enc writes no code points of its own choosing: this one holds an
    // AV1 picture.
    const QByteArray p3CodePoints = avif(p3Picture(false), {"--cicp", "12/13/6"});
    QTest::newRow("HEIF with Display P3 code points") << underHeifBrands(p3CodePoints) << inSrgbFromDisplayP3(P3Orange);
    QTest::newRow("AVIF with Display P3 code points") << p3CodePoints << inSrgbFromDisplayP3(P3Orange);
    QTest::newRow("AVIF with sRGB code points") << avif(p3Picture(false), {"--cicp", "1/13/6"}) << P3Orange;
    // libheif refuses a transfer it does not know, and the picture shows as
    // it is stored.
    QTest::newRow("HEIF with code points libheif does not know")
        << underHeifBrands(avif(p3Picture(false), {"--cicp", "1/99/6"})) << P3Orange;
}

void HeifAvifTest::coloursShowInSrgb()
{
    QFETCH(QByteArray, file);
    QFETCH(QColor, colour);
    QVERIFY(!file.isEmpty());
    const QImage shown = picture::decodePicture(file, QStringLiteral("picture"));
    // A picture without a colour space is taken as sRGB, so both forms pass. One still labelled
    // Display P3 fails, even if its numbers look right.
    QVERIFY(!shown.colorSpace().isValid() || shown.colorSpace() == QColorSpace(QColorSpace::SRgb));
    const QColor centre = shown.pixelColor(32, 32);
    QVERIFY2(closeTo(centre, colour, 6), qPrintable(centre.name() + QStringLiteral(" for ") + colour.name()));
}

void HeifAvifTest::deepPicturesKeepTheirLevels_data()
{
    QTest::addColumn<QByteArray>("file");
    // Red rises by one 10-bit level a pixel.
    QImage gradient(1024, 16, QImage::Format_RGBX64);
    for (int y = 0; y < gradient.height(); ++y) {
        for (int x = 0; x < gradient.width(); ++x)
            gradient.setPixelColor(x, y, QColor::fromRgba64(quint16(x * 64), 0x8000, 0x8000));
    }
    const QByteArray input = png(gradient);
    // Asks for lossless coding, full chroma and the identity matrix, so that neither chroma
    // subsampling nor a change to luma and chroma merges neighbouring levels.
    const QStringList lossless{"-L", "-p", "chroma=444", "--matrix_coefficients=0"};
    QTest::newRow("HEIF, 10 bits") << encodedWith("heif-enc", lossless + QStringList{"-b", "10"}, {input});
    QTest::newRow("HEIF, 12 bits") << encodedWith("heif-enc", lossless + QStringList{"-b", "12"}, {input});
    QTest::newRow("AVIF, 10 bits") << encodedWith("avifenc", {"-l", "-d", "10"}, {input});
    QTest::newRow("AVIF, 12 bits") << encodedWith("avifenc", {"-l", "-d", "12"}, {input});
}

// Eight bits would give 256 levels of red at most, in steps of four 10-bit
// levels: bands on a smooth sky. (heif-enc keeps about 660 of the 1024.)
void HeifAvifTest::deepPicturesKeepTheirLevels()
{
    QFETCH(QByteArray, file);
    QVERIFY(!file.isEmpty());
    const QImage shown = picture::decodePicture(file, QStringLiteral("picture"));
    // 64 bits a pixel means 16 for each channel. A 32-bit image here would mean that the extra
    // levels were dropped on the way.
    QCOMPARE(shown.depth(), 64);
    QSet<quint16> levels;
    for (int x = 0; x < shown.width(); ++x)
        levels.insert(shown.pixelColor(x, 8).rgba64().red());
    // The bound lies well above the 256 levels that eight bits can give, and below what the
    // weakest of the encoders keeps.
    QVERIFY2(levels.size() > 512, qPrintable(QString::number(levels.size())));
    // Many levels alone don't prove the right ones. Pixel 512 was painted 512 x 64 = 0x8000, and
    // may be off by less than 0x200, which is eight 10-bit levels.
    QVERIFY(qAbs(shown.pixelColor(512, 8).rgba64().red() - 0x8000) < 0x200);
}

void HeifAvifTest::gridPartsAreTheWholePicturesPixels_data()
{
    QTest::addColumn<QByteArray>("file");
    const QImage blocks = blockPicture({600, 400});
    QList<Coded> tiles;
    // Cuts the picture into four columns and three rows: tile 7 is column 3 of row 1, from
    // (480,160). The tiles cover 640 x 480, more than the 600 x 400 picture. QImage::copy fills
    // the part outside with zero pixels, which the canvas then has to crop away.
    for (int i = 0; i < 12; ++i)
        tiles.append(codedOf(heic(blocks.copy(i % 4 * 160, i / 4 * 160, 160, 160))));
    QTest::newRow("HEIF grid cropped by its canvas") << gridFile(tiles, 3, 4, {160, 160}, {600, 400});
    QTest::newRow("AVIF grid with alpha") << avif(quarterPicture({384, 256}, true), {"--grid", "3x2"});
    // Turned and mirrored, a part asked for in shown coordinates lies elsewhere in the stored
    // tiles, so the decoder has to map it back before it picks them.
    QTest::newRow("AVIF grid turned and mirrored") << avif(blocks, {"--grid", "3x2", "--irot", "1", "--imir", "0"});
    QTest::newRow("AVIF grid at 10 bits") << avif(blocks, {"--grid", "3x2", "--depth", "10"});
}

// At its own size a grid too large to be decoded whole shows in parts: each
// part, whichever tiles it spans, is what the whole picture holds there.
void HeifAvifTest::gridPartsAreTheWholePicturesPixels()
{
    QFETCH(QByteArray, file);
    QVERIFY(!file.isEmpty());
    const std::unique_ptr<picture::Decoder> decoder = picture::openDecoder(file, QStringLiteral("grid"));
    // A decoder that can't decode parts would give null here, and the test stops at the check
    // below.
    const std::shared_ptr<const picture::RegionDecoder> regions = decoder->regions();
    QVERIFY(regions);
    // The empty size asks for the picture unscaled. Parts cut from this image can then be compared
    // pixel for pixel, even for lossy files, since both ways decode the same coded data.
    const QImage whole = decoder->decode(QSize());
    const int w = whole.width(), h = whole.height();
    // One part at the top left, one across the middle, and a small one ending at the last pixel.
    // For the HEIF grid of 600 x 400 the middle part runs from (150,80) over 300 x 133, so it
    // spans three columns and two rows of tiles; the last lies in the corner tile that the canvas
    // crops.
    for (const QRect part :
         {QRect(0, 0, w / 3, h / 3), QRect(w / 4, h / 5, w / 2, h / 3), QRect(w - 37, h - 29, 37, 29)})
        QVERIFY2(
            regions->decode(part) == whole.copy(part),
            qPrintable(QStringLiteral("%1,%2 %3x%4").arg(part.x()).arg(part.y()).arg(part.width()).arg(part.height())));
}

void HeifAvifTest::thumbnailServesOrStandsIn_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QSize>("shown");
    const QByteArray input = png(blockPicture({1024, 768}));
    const QByteArray heifFile = encodedWith("heif-enc", {"-t", "256"}, {input});
    // The same encoder writes AVIF when given -A, so both formats get their thumbnail in the same
    // way.
    const QByteArray avifFile = encodedWith("heif-enc", {"-A", "-t", "256"}, {input});
    for (const auto& [format, file] : {std::pair{"heic", heifFile}, {"avif", avifFile}}) {
        // 200 x 150 fits inside the 256 x 192 thumbnail, which can serve for good. 640 x 480 in
        // the rows below doesn't, so there the thumbnail can only stand in.
        QTest::addRow("%s, shown smaller than its thumbnail", format)
            << QStringLiteral("a.%1").arg(format) << file << QSize(200, 150);
        QTest::addRow("%s, shown larger than its thumbnail", format)
            << QStringLiteral("a.%1").arg(format) << file << QSize(640, 480);
    }
}

// A 256 x 192 thumbnail beside the 1024 x 768 picture.
void HeifAvifTest::thumbnailServesOrStandsIn()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, file);
    QFETCH(QSize, shown);
    QVERIFY(!file.isEmpty());
    Sandbox sandbox;
    const QString path = sandbox.write(name, file);
    // Ignores the picture's own size and gives the row's size, in place of a window that would
    // work it out.
    const auto shownSize = [&](QSize) { return shown; };
    picture::PictureLoader loader;
    const picture::Picture loaded = loader.load(path, shownSize);
    // Size means the picture's own, even where the thumbnail supplies the pixels.
    QCOMPARE(loaded.size(), QSize(1024, 768));

    // refit takes no path: it works on the picture that load left in the loader, so load has to
    // come first.
    const picture::PictureLoader::Refit refit = loader.refit(shownSize);
    const bool standsIn = shown.width() > 256;
    // `exact` is a function to be called later, and is empty when the thumbnail already has enough
    // pixels. It has to be tested before it is called, as the branch below does.
    QCOMPARE(bool(refit.exact), standsIn);
    // The scales are shown size by own size: 640 / 1024 and 480 / 768 are both 0.625.
    const QImage quick = refit.picture.sourceFor(shown.width() / 1024.0, shown.height() / 768.0);
    QCOMPARE(quick.size(), standsIn ? QSize(256, 192) : shown);
    QVERIFY(showsBlocks(quick));
    if (standsIn) {
        // Calling exact() decodes the pixels, and refine joins them to the picture shown so far.
        // Its result may be empty, hence the check before it is used.
        const std::optional<picture::Picture> exact = loader.refine(refit.picture, refit.exact());
        QVERIFY(exact);
        QCOMPARE(exact->sourceFor(shown.width() / 1024.0, shown.height() / 768.0).size(), shown);
    }
}

// Red for 200 ms, green for 300 ms, blue for 500 ms, and again.
void HeifAvifTest::sequencePlaysAtItsFrameDurations()
{
    const QList<QColor> colours{Qt::red, Qt::green, Qt::blue};
    QList<QByteArray> frames;
    for (const QColor& colour : colours)
        frames.append(png(solid({64, 48}, colour)));
    // A timescale of 100 makes one tick 10 ms, so durations of 20, 30 and 50 ticks are 200, 300
    // and 500 ms. Each option list belongs to the frame at the same position.
    const QByteArray file = encodedWith("avifenc", {"--timescale", "100"}, frames, QStringLiteral("png"),
                                        {{"--duration", "20"}, {"--duration", "30"}, {"--duration", "50"}});
    QVERIFY(!file.isEmpty());
    Sandbox sandbox;
    const QString path = sandbox.write(QStringLiteral("a.avifs"), file);
    picture::PictureLoader loader;
    // Asks for half size, yet the picture must still report its full 64 x 48.
    const picture::Picture first = loader.load(path, [](QSize own) { return own / 2; });
    QVERIFY(first.isAnimated());
    QCOMPARE(first.size(), QSize(64, 48));
    QVERIFY(closeTo(first.image().pixelColor(32, 24), Qt::red));

    // The reader starts behind the frame already shown. firstDelay is how long red stays, and the
    // first next() gives green.
    picture::FrameReader reader(first);
    QCOMPARE(reader.firstDelay(), 200);
    const struct {
        QColor colour;
        int delay;
    } expected[] = {{Qt::green, 300}, {Qt::blue, 500}, {Qt::red, 200}, {Qt::green, 300}};
    // Each delay is the time its own frame stays. Four frames go past the end of the sequence, so
    // red and the second green prove that it starts over with the same durations.
    for (const auto& frame : expected) {
        const std::optional<picture::FrameReader::Frame> next = reader.next();
        QVERIFY(next);
        QCOMPARE(next->delay, frame.delay);
        QVERIFY(closeTo(next->picture.image().pixelColor(32, 24), frame.colour));
    }
}

// Chosen in the window, fitted larger than its thumbnail: the thumbnail shows
// at once, and the exact pixels follow from a worker.
void HeifAvifTest::thumbnailShowsAtOnceInTheWindow()
{
    Sandbox sandbox;
    // The thumbnail's longer side is 128, so it is 128 x 96 and far smaller than the place it has
    // to fill.
    sandbox.write(QStringLiteral("a.heic"), heic(blockPicture({1200, 900}), {"-t", "128"}));
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), {QStringLiteral("a.heic")});
    window->List1->setListIndex(0);
    const QSize shown = window->Pic[1]->placed().size();
    // Fitted to a width of 637, the height is 637 x 900 / 1200 = 477.75, rounded to 478.
    QCOMPARE(shown, QSize(637, 478));
    // Asks the window for its held picture at each call, because the worker's result replaces that
    // picture while the test waits.
    const auto source = [&] {
        return window->Pic[0]->heldPicture().sourceFor(shown.width() / 1200.0, shown.height() / 900.0).size();
    };
    // This check has to come before anything runs the event loop, or the exact pixels could
    // already have taken the thumbnail's place.
    QCOMPARE(source(), QSize(128, 96));
    // QTRY_COMPARE keeps the event loop running between tries, which lets the worker's result
    // reach the window.
    QTRY_COMPARE(source(), shown);
    QVERIFY(showsBlocks(shownImage(*window->Pic[1])));
}

void HeifAvifTest::steppedToAfterReadAheadPannedAndCopied_data()
{
    QTest::addColumn<QString>("firstName");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QString>("secondName");
    QTest::addColumn<QByteArray>("second");
    const QImage blocks = blockPicture({1200, 900});
    // Each format gets its turn as the picture opened first and as the one read ahead.
    const QByteArray heif = heic(blocks), avifFile = avif(blocks);
    QTest::newRow("HEIF, then AVIF") << "a.heic" << heif << "b.avif" << avifFile;
    QTest::newRow("AVIF, then HEIF") << "a.avif" << avifFile << "b.heic" << heif;
}

// At its own size, larger than the window: the next picture, read ahead,
// shows at once on Page Down; the down arrow pans it; C copies it whole.
void HeifAvifTest::steppedToAfterReadAheadPannedAndCopied()
{
    QFETCH(QString, firstName);
    QFETCH(QByteArray, first);
    QFETCH(QString, secondName);
    QFETCH(QByteArray, second);
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    Sandbox sandbox;
    sandbox.write(firstName, first);
    const QString next = sandbox.write(secondName, second);
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), {firstName, secondName});
    window->activateWindow();
    // Keys go to the window's focus, so it has to be active before the first one is sent.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    // Chooses showing at own size. This comes before the first picture is chosen, so that what is
    // read ahead is meant for the same size.
    press(window->SizeAwase[2]);
    window->List1->setListIndex(0);
    window->Pic_Click(0);
    // Waiting for the reads makes sure that Page Down meets a picture already held, rather than
    // racing with the worker.
    window->module.preloads().waitForReads();
    QCOMPARE(window->module.preloads().held(), QStringList{next});
    const auto key = [&](Qt::Key pressed) { QTest::keyClick(window->windowHandle(), pressed); };

    key(Qt::Key_PageDown);
    QCOMPARE(window->List1->listIndex(), 1);
    QCOMPARE(window->Pic[1]->placed().size(), QSize(1200, 900));
    // Kept from before the arrow key, to compare the picture's place with.
    const QRect top = window->Pic[1]->placed();
    QVERIFY(closeTo(window->Pic[1]->render(QRect(10, 10, 1, 1)).pixelColor(0, 0), Qt::red));

    key(Qt::Key_Down);
    QVERIFY(window->module.Gauge[1] > 0);
    // The view goes down, so the picture itself moves up and its top edge gets a smaller value.
    QVERIFY(window->Pic[1]->placed().top() < top.top());

    key(Qt::Key_C);
    const QImage copied = QGuiApplication::clipboard()->image();
    // The copy has the full size, although the window shows a part of the picture and has been
    // panned.
    QCOMPARE(copied.size(), QSize(1200, 900));
    QVERIFY(showsBlocks(copied));
    // None of the steps may have opened a message box, which would point to a failure the other
    // checks don't see.
    QVERIFY(desktop.messages.isEmpty());
}

// As the class is declared in this source file, its moc output has to be included below it.
QTEST_MAIN(HeifAvifTest)
#include "tst_heif_avif.moc"
