// SPDX-License-Identifier: MIT
// Reading the neighbours of the shown file ahead: what is read ahead serves
// only while its file is unchanged, work for files no longer wanted is
// dropped, and no read outlives the reader.
#include "base/error.h"
#include "base/file_names.h"
#include "picture/preloader.h"
#include "platform/files.h"
#include "viewer_fixture.h"

#include <QFile>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>

using picture::Preloader;

namespace {

QImage solid(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// A read that holds on until it is let go, and counts what it reads.
class HeldRead {
public:
    Preloader::Read read()
    {
        return [this](const QString& path, const picture::PictureLoader::ShownSize&) {
            std::unique_lock lock(mutex_);
            ++reads_[path];
            released_.wait(lock, [this] { return open_; });
            ++alive_;
            const QImage counted(pixels_, 2, 2, QImage::Format_RGB32, [](void* alive) {
                --*static_cast<std::atomic<int>*>(alive);
            }, &alive_);
            return picture::LoadedPicture{picture::Picture(counted), *picture::identityOf(path)};
        };
    }
    void letGo()
    {
        const std::lock_guard lock(mutex_);
        open_ = true;
        released_.notify_all();
    }
    int readsOf(const QString& path)
    {
        const std::lock_guard lock(mutex_);
        return reads_[path];
    }
    // How many of the pictures it read are still held somewhere.
    int alive() const { return alive_; }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool open_ = false;
    std::map<QString, int> reads_;
    uchar pixels_[16] = {};
    std::atomic<int> alive_ = 0;
};

// Fitted to the width of the window at its start.
const Preloader::Fit fit{[](QSize own) { return fitting::shownPixels(own, {QSizeF(637, 499)}); }, "width 637"};

// Fine stripes: a picture scaled up from a small decode of them is a blur.
QImage stripes(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int x = 0; x < size.width(); ++x) {
        const QRgb colour = x / 6 % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
        for (int y = 0; y < size.height(); ++y)
            image.setPixel(x, y, colour);
    }
    return image;
}

QImage shownPicture(const Form1& window)
{
    return window.Pic[1]->render(QRect(QPoint(0, 0), window.Pic[1]->placed().size()));
}

} // namespace

class PreloaderTest : public QObject {
    Q_OBJECT
private slots:
    void readAheadServesWithoutAnotherRead();
    void thePictureLeftServesAStepBack();
    void readsAsFarAheadAsTheStepsNeed();
    void readsAheadWithinTheBudget_data();
    void readsAheadWithinTheBudget();
    void aReadBegunBeforeThePreloaderServesItsTake();
    void droppedReadsNeverServeAndLetGoOfTheirPicture();
    void destructionWaitsForRunningReads();
    void shownIsTheFilesCurrentContent_data();
    void shownIsTheFilesCurrentContent();
    void holdsOnlyTheNeighboursOfTheShownEntry();
    void refitShowsAtOnceAndSharpensLater_data();
    void refitShowsAtOnceAndSharpensLater();
    void aFailureCostsOneReadWhileItsFileIsUnchanged();
    void aStoppedTakeKeepsItsReadForTheNext();
};

void PreloaderTest::readAheadServesWithoutAnotherRead()
{
    Sandbox sandbox;
    const QString a = sandbox.picture(QStringLiteral("a.png"), {8, 8});
    const QString b = sandbox.picture(QStringLiteral("b.png"), {8, 8});
    HeldRead held;
    held.letGo();
    Preloader preloader(held.read());
    preloader.readAhead({a}, {b}, fit);
    QCOMPARE(preloader.held(), (QStringList{a, b}));
    preloader.waitForReads();
    preloader.take(b, fit);
    QCOMPARE(held.readsOf(b), 1);
    // Another fit wants another size: read again.
    const Preloader::Fit heightFit{[](QSize own) { return fitting::shownPixels(own, {QSizeF(300, 200), fitting::FitMode::Height}); },
                                   "height 200"};
    preloader.take(a, heightFit);
    QCOMPARE(held.readsOf(a), 2);
}

// Stepping on keeps the picture just shown: a step back shows it again, and
// no step decodes two pictures.
void PreloaderTest::thePictureLeftServesAStepBack()
{
    Sandbox sandbox;
    const QString a = sandbox.picture(QStringLiteral("a.png"), {8, 8});
    const QString c = sandbox.picture(QStringLiteral("c.png"), {8, 8});
    HeldRead held;
    held.letGo();
    Preloader preloader(held.read());
    preloader.keep(a, fit, {picture::Picture(solid({8, 8}, Qt::red)), *picture::identityOf(a)});
    preloader.readAhead({c}, {a}, fit);
    QCOMPARE(preloader.held(), (QStringList{c, a}));
    QCOMPARE(preloader.take(a, fit).picture.image().pixelColor(0, 0), QColor(Qt::red));
    QCOMPARE(held.readsOf(a), 0);
    // Once its file has changed, it is read as it is now.
    preloader.keep(a, fit, {picture::Picture(solid({8, 8}, Qt::red)), *picture::identityOf(a)});
    sandbox.picture(QStringLiteral("a.png"), {9, 8});
    preloader.readAhead({c}, {a}, fit);
    preloader.take(a, fit);
    QCOMPARE(held.readsOf(a), 1);
}

// Steps that come before their read ahead is done, or sooner after the one
// before than a read takes, read the most ahead; a step far slower than a
// read, one fewer; a jump, the fewest.
void PreloaderTest::readsAsFarAheadAsTheStepsNeed()
{
    Sandbox sandbox;
    QStringList files;
    for (int i = 0; i < 20; ++i)
        files.append(sandbox.picture(QStringLiteral("p%1.png").arg(i, 2, 10, QChar(u'0')), {8, 8}));
    HeldRead held;
    held.letGo();
    const Preloader::Read slowRead
        = [heldRead = held.read()](const QString& path, const picture::PictureLoader::ShownSize& shown) {
              std::this_thread::sleep_for(std::chrono::milliseconds(30));
              return heldRead(path, shown);
          };
    Preloader preloader(slowRead);
    const auto stepTo = [&](int index) {
        preloader.take(files[index], fit);
        preloader.readAhead(files.mid(index + 1), files.mid(index - 1, 1), fit);
    };
    preloader.readAhead(files.mid(1), {}, fit);
    QCOMPARE(preloader.held(), files.mid(1, Preloader::FewestAhead));
    stepTo(1);
    QCOMPARE(preloader.depth(), Preloader::MostAhead);
    QCOMPARE(preloader.held(), files.mid(2, Preloader::MostAhead) + QStringList{files[0]});
    preloader.waitForReads();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stepTo(2);
    QCOMPARE(preloader.depth(), Preloader::MostAhead - 1);
    stepTo(10);
    QCOMPARE(preloader.depth(), Preloader::FewestAhead);
    preloader.waitForReads();
    stepTo(11);
    stepTo(12);
    QCOMPARE(preloader.depth(), Preloader::MostAhead);
}

void PreloaderTest::readsAheadWithinTheBudget_data()
{
    QTest::addColumn<QSize>("onShow");
    QTest::addColumn<QSize>("neighbours");
    QTest::addColumn<int>("held");
    QTest::addColumn<int>("readsOfTheNext");
    // The step comes while the read ahead runs.
    QTest::addColumn<bool>("atOnce");
    QTest::newRow("small: as far as the depth, and the picture left") << QSize(8, 8) << QSize(8, 8) << 3 << 1 << false;
    QTest::newRow("24 MP: the next alone, the picture left let go")
        << QSize(6000, 4000) << QSize(8, 8) << 1 << 1 << false;
    QTest::newRow("48 MP: nothing beside it") << QSize(8000, 6000) << QSize(8, 8) << 0 << 1 << false;
    // Left to its step once it tells its size, before its pixels.
    QTest::newRow("a neighbour larger than the picture on show") << QSize(8, 8) << QSize(3000, 2400) << 3 << 2 << false;
    QTest::newRow("a neighbour larger, its step waiting for it") << QSize(8, 8) << QSize(3000, 2400) << 3 << 2 << true;
}

// The picture on show, what is read ahead and what is kept for a step back
// stay within one budget: the nearest first, each read claiming what the
// picture on show holds; one that would hold more is the step's to read.
void PreloaderTest::readsAheadWithinTheBudget()
{
    QFETCH(QSize, onShow);
    QFETCH(QSize, neighbours);
    QFETCH(int, held);
    QFETCH(int, readsOfTheNext);
    QFETCH(bool, atOnce);
    Sandbox sandbox;
    const QString a = sandbox.picture(QStringLiteral("a.png"), {8, 8});
    const QString b = sandbox.picture(QStringLiteral("b.png"), neighbours);
    const QString c = sandbox.picture(QStringLiteral("c.png"), neighbours);
    std::atomic<int> readsOfB = 0;
    std::atomic<bool> open = !atOnce;
    Preloader preloader([&](const QString& path, const picture::PictureLoader::ShownSize& shownSize) {
        readsOfB += path == b;
        while (!open)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Preloader::readFile(path, shownSize);
    });
    const Preloader::Fit ownSize{[](QSize own) { return own; }, "own size"};
    // Its pixels are never touched: only its size counts.
    const picture::LoadedPicture shown{picture::Picture(QImage(onShow, QImage::Format_RGB32)), *picture::identityOf(a)};
    preloader.keep(a, ownSize, shown);
    preloader.readAhead({b, c}, {a}, ownSize, shown);
    QCOMPARE(preloader.held(), (QStringList{b, c, a}.mid(0, held)));
    if (atOnce)
        QTRY_COMPARE(readsOfB.load(), 1);
    else
        preloader.waitForReads();
    std::thread opening([&] {
        if (atOnce)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        open = true;
    });
    const QSize taken = preloader.take(b, ownSize).picture.size();
    opening.join();
    QCOMPARE(taken, neighbours);
    QCOMPARE(readsOfB, readsOfTheNext);
}

// The picture named on the command line is read before the window and its
// preloader are made; the window's first load waits for that read.
void PreloaderTest::aReadBegunBeforeThePreloaderServesItsTake()
{
    Sandbox sandbox;
    const QString a = sandbox.picture(QStringLiteral("a.png"), {8, 8});
    HeldRead held;
    const Preloader::ReadBegun begun(a, fit, held.read());
    QTRY_COMPARE(held.readsOf(a), 1);
    Preloader preloader(held.read());
    preloader.adopt(begun);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        held.letGo();
    });
    preloader.take(a, fit);
    release.join();
    QCOMPARE(held.readsOf(a), 1);
    // Begun for a fit the window no longer has: read again.
    const Preloader::ReadBegun other(a, {fit.shownSize, "another fit"}, held.read());
    preloader.adopt(other);
    preloader.take(a, fit);
    QTRY_COMPARE(held.readsOf(a), 3);
}

void PreloaderTest::droppedReadsNeverServeAndLetGoOfTheirPicture()
{
    Sandbox sandbox;
    const QString a = sandbox.picture(QStringLiteral("a.png"), {8, 8});
    const QString b = sandbox.picture(QStringLiteral("b.png"), {8, 8});
    const QString c = sandbox.picture(QStringLiteral("c.png"), {8, 8});
    HeldRead held;
    Preloader preloader(held.read());
    // The fewest ahead at the first step: a runs, b's bytes are only asked for.
    const QString d = sandbox.picture(QStringLiteral("d.png"), {8, 8});
    preloader.readAhead({a, d, b}, {}, fit);
    QTRY_COMPARE(held.readsOf(a), 1);
    preloader.readAhead({c}, {}, fit);
    QCOMPARE(preloader.held(), QStringList{c});
    held.letGo();
    preloader.waitForReads();
    // b never began; only c's picture is still held, a's and d's went with their reads.
    QCOMPARE(held.readsOf(b), 0);
    QCOMPARE(held.alive(), 1);
    preloader.take(c, fit);
    QCOMPARE(held.alive(), 0);
    preloader.take(a, fit);
    QCOMPARE(held.readsOf(a), 2);
}

void PreloaderTest::destructionWaitsForRunningReads()
{
    Sandbox sandbox;
    const QString a = sandbox.picture(QStringLiteral("a.png"), {8, 8});
    HeldRead held;
    std::thread release;
    {
        Preloader preloader(held.read());
        preloader.readAhead({a}, {sandbox.picture(QStringLiteral("b.png"), {8, 8})}, fit);
        QTRY_VERIFY(held.readsOf(a) == 1);
        release = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            held.letGo();
        });
    }
    release.join();
    QCOMPARE(held.readsOf(a), 1);
    QCOMPARE(held.alive(), 0);
}

void PreloaderTest::shownIsTheFilesCurrentContent_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("waitForReadAhead");
    for (const bool wait : {true, false}) {
        for (const char* change : {"rewritten", "replaced", "touched", "deleted"})
            QTest::addRow("%s, %s", change, wait ? "read ahead" : "read running") << change << wait;
    }
}

// The next file changes between its read ahead and its showing: the window
// shows what the file holds now, or, when it has gone, keeps the picture it
// showed.
void PreloaderTest::shownIsTheFilesCurrentContent()
{
    QFETCH(QString, change);
    QFETCH(bool, waitForReadAhead);
    Sandbox sandbox;
    solid({2400, 1800}, Qt::red).save(sandbox.file(QStringLiteral("a.jpg")));
    const QString b = sandbox.file(QStringLiteral("b.jpg"));
    solid({2400, 1800}, Qt::green).save(b);
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), {QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});
    window->List1->setListIndex(0);
    if (waitForReadAhead)
        window->module.preloads().waitForReads();
    QCOMPARE(window->module.preloads().held(), QStringList{b});

    QColor expected = Qt::blue;
    if (change == u"rewritten") {
        solid({2400, 1800}, Qt::blue).save(b);
    } else if (change == u"replaced") {
        const QString other = sandbox.file(QStringLiteral("other.jpg"));
        solid({2400, 1800}, Qt::blue).save(other);
        QVERIFY(::rename(platform::encodeFileName(other).constData(), platform::encodeFileName(b).constData()) == 0);
    } else if (change == u"touched") {
        // Same content, same size: only the change time tells it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        QVERIFY(::chmod(platform::encodeFileName(b).constData(), 0600) == 0);
        expected = Qt::green;
    } else {
        QVERIFY(QFile::remove(b));
        expected = Qt::red;
    }
    window->module.FileStep = 1;
    window->module.View_Scroll();
    const QRect placed = window->Pic[1]->placed();
    const QImage centre = window->Pic[1]->render(QRect(placed.width() / 2, placed.height() / 2, 1, 1));
    QVERIFY(closeTo(centre.pixelColor(0, 0), expected));
}

void PreloaderTest::holdsOnlyTheNeighboursOfTheShownEntry()
{
    Sandbox sandbox;
    QStringList names;
    for (int i = 0; i < 5; ++i)
        names.append(QFileInfo(sandbox.picture(QStringLiteral("p%1.png").arg(i), {40, 30})).fileName());
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), names);
    const auto paths = [&](std::initializer_list<int> rows) {
        QStringList list;
        for (const int row : rows)
            list.append(sandbox.file(names[row]));
        return list;
    };
    window->List1->setListIndex(2);
    QCOMPARE(window->module.preloads().held(), paths({3, 4, 1}));
    // Travelling back, the previous file comes first.
    window->List1->setListIndex(1);
    QCOMPARE(window->module.preloads().held(), paths({0, 2}));
    window->List1->setListIndex(4);
    QCOMPARE(window->module.preloads().held(), paths({3}));
    window->List1->setListIndex(0);
    QCOMPARE(window->module.preloads().held(), paths({1}));
}

void PreloaderTest::refitShowsAtOnceAndSharpensLater_data()
{
    QTest::addColumn<QString>("then");
    QTest::newRow("nothing") << QString();
    QTest::newRow("resized again") << QStringLiteral("resize");
    QTest::newRow("natural size chosen") << QStringLiteral("natural");
    QTest::newRow("stepped to the next file") << QStringLiteral("step");
    QTest::newRow("rewritten and shown again") << QStringLiteral("rewrite");
}

// A resize shows the picture at its new place and size before anything is
// decoded; the exact pixels come later, and only while they still fit what
// is on show.
void PreloaderTest::refitShowsAtOnceAndSharpensLater()
{
    QFETCH(QString, then);
    Sandbox sandbox;
    stripes({3000, 2000}).save(sandbox.file(QStringLiteral("a.jpg")), nullptr, 95);
    solid({3000, 2000}, Qt::green).save(sandbox.file(QStringLiteral("b.jpg")));
    const QStringList names{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")};
    TestDesktop desktop;
    auto window = shownViewer(desktop, sandbox.path(), names, {200, 200});
    window->List1->setListIndex(0);
    window->module.preloads().waitForReads();

    window->resize(637, 499);
    const QRect placed = window->Pic[1]->placed();
    window->Form_Resize();
    QCOMPARE(window->Pic[1]->placed(), placed);
    QCOMPARE(placed.size(), QSize(637, 425));
    if (then == u"resize") {
        window->resize(500, 400);
    } else if (then == u"natural") {
        press(window->SizeAwase[2]);
    } else if (then == u"step") {
        window->module.FileStep = 1;
        window->module.View_Scroll();
    } else if (then == u"rewrite") {
        stripes({2000, 3000}).save(sandbox.file(QStringLiteral("a.jpg")), nullptr, 95);
        window->module.Image_Load();
    }
    const QImage standIn = shownPicture(*window);
    window->module.preloads().waitForReads();
    QCoreApplication::processEvents();

    TestDesktop freshDesktop;
    auto fresh = shownViewer(freshDesktop, sandbox.path(), names, window->size());
    if (then == u"natural")
        press(fresh->SizeAwase[2]);
    fresh->List1->setListIndex(window->List1->listIndex());
    QCOMPARE(window->Pic[1]->placed(), fresh->Pic[1]->placed());
    QCOMPARE(shownPicture(*window), shownPicture(*fresh));
    if (then.isEmpty())
        QVERIFY(standIn != shownPicture(*fresh));
}

// The failure read ahead is the one the step gets, without reading again;
// a file changed since is read as it is now.
void PreloaderTest::aFailureCostsOneReadWhileItsFileIsUnchanged()
{
    Sandbox sandbox;
    const QString a = sandbox.picture(QStringLiteral("a.png"), {8, 8});
    std::atomic<int> reads = 0;
    Preloader preloader([&](const QString&, const picture::PictureLoader::ShownSize&) -> picture::LoadedPicture {
        ++reads;
        throw platform::Error(QStringLiteral("broken"));
    });
    preloader.readAhead({a}, {}, fit);
    preloader.waitForReads();
    preloader.readAhead({a}, {}, fit);
    QVERIFY_THROWS_EXCEPTION(platform::Error, preloader.take(a, fit));
    QCOMPARE(reads, 1);

    preloader.readAhead({a}, {}, fit);
    preloader.waitForReads();
    sandbox.picture(QStringLiteral("a.png"), {9, 8});
    QVERIFY_THROWS_EXCEPTION(platform::Error, preloader.take(a, fit));
    QCOMPARE(reads, 3);
}

// A wait that stops the take (a newer choice came) leaves the file's read to
// the take that comes back to it: one read ahead waited for, stopped, and
// taken after all; one read on the take's behalf, stopped part-way and read
// again.
void PreloaderTest::aStoppedTakeKeepsItsReadForTheNext()
{
    Sandbox sandbox;
    const QString a = sandbox.picture(QStringLiteral("a.png"), {8, 8});
    const QString b = sandbox.picture(QStringLiteral("b.png"), {8, 8});
    HeldRead held;
    std::atomic<int> stoppedReads = 0;
    bool stopping = true;
    // Reads of b go on until they are stopped, or let go once the waits stop no more.
    const Preloader::Read read = [&, heldRead = held.read()](const QString& path,
                                                              const picture::PictureLoader::ShownSize& shown) {
        while (path == b && stopping) {
            try {
                picture::advance(0, 1);
            } catch (const picture::Cancelled&) {
                ++stoppedReads;
                throw;
            }
            std::this_thread::yield();
        }
        return heldRead(path, shown);
    };
    // Runs the work here, reporting to a Progress stopped while `stopping`.
    const picture::Wait stoppingWait = [&](const std::function<void()>& work) {
        picture::Progress progress;
        const picture::ReportingTo reporting(&progress);
        if (stopping)
            progress.stop();
        work();
    };
    Preloader preloader(read, stoppingWait);
    preloader.readAhead({a}, {}, fit);
    QTRY_COMPARE(held.readsOf(a), 1);
    QVERIFY_THROWS_EXCEPTION(picture::Cancelled, preloader.take(a, fit));
    QCOMPARE(preloader.held(), QStringList{a});
    held.letGo();
    QVERIFY_THROWS_EXCEPTION(picture::Cancelled, preloader.take(b, fit));
    QCOMPARE(stoppedReads, 1);

    stopping = false;
    preloader.take(a, fit);
    QCOMPARE(held.readsOf(a), 1);
    preloader.take(b, fit);
    QCOMPARE(held.readsOf(b), 1);
}

QTEST_MAIN(PreloaderTest)
#include "tst_preloader.moc"
