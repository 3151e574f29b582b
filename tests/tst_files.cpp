// SPDX-License-Identifier: MIT
// Drives and their current folders, the file list's patterns, attribute
// switches and order, names that are not UTF-8, and the picture loader's
// refusals.
#include "base/error.h"
#include "base/file_names.h"
#include "picture/picture_loader.h"
#include "platform/collation.h"
#include "platform/drives.h"
#include "platform/file_list.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "testutil.h"

#include <QtEndian>
#include <QtTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace platform;

// Keeps the list's own order, so comparing the result checks the sorting as well as the selection.
QStringList namesOf(const FileList& files)
{
    QStringList names;
    for (int i = 0; i < files.listCount(); ++i)
        names.append(files.list(i));
    return names;
}

// Each entry of the folder, and a name it does not hold, asked about alone
// gives the listing's answer.
void checkWouldList(const FileList& files, const QStringList& listed)
{
    // Hidden and System bring in the dot files, FIFOs and dangling links that the list may leave
    // out, so the question is also put for entries whose answer should be no.
    QStringList names
        = QDir(files.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.append(QStringLiteral("missing.jpg"));
    for (const QString& name : names)
        QVERIFY2(files.wouldList(name) == listed.contains(name), qPrintable(name));
}

// Runs in `folder` as the process's current folder, then goes back.
class InFolder {
public:
    // The old folder is noted in the initializer, before the body changes it. The current folder
    // belongs to the whole process, so an object of this class has to be a named local: a
    // temporary would switch back at the end of its own statement.
    explicit InFolder(const QString& folder) : previous_(QDir::currentPath()) { QDir::setCurrent(folder); }
    ~InFolder() { QDir::setCurrent(previous_); }

private:
    QString previous_;
};

// A PNG that ends after its header, which claims a picture of that size.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    // The chunk's type is part of this array because a PNG checksum covers the type and the data,
    // but not the length in front of them. The checksum has to be right, or a reader could refuse
    // the file for that instead of for its size.
    QByteArray header("IHDR");
    QByteArray size(8, 0);
    qToBigEndian(width, size.data());
    qToBigEndian(height, size.data() + 4);
    // The explicit length is needed because the literal holds zero bytes, at which a plain
    // conversion would stop.
    header += size + QByteArray("\x08\x06\x00\x00\x00", 5);
    QByteArray crc(4, 0);
    qToBigEndian(crc32(header), crc.data());
    // The last four bytes of the literal are the chunk's length, big-endian: 13, for the eight
    // bytes of size and the five after them. Nothing follows the checksum, so there is no pixel
    // data.
    return QByteArray("\x89PNG\r\n\x1a\n\x00\x00\x00\x0d", 12) + header + crc;
}

// The same as a BMP, 24 bits a pixel.
QByteArray bmpClaiming(qint32 width, qint32 height)
{
    // 54 is the 14-byte file header plus the 40-byte picture header. The pixel data is said to
    // start at 54, which is just where the array ends. At 60000 x 60000 and three bytes a pixel
    // the claim comes to 10.8 GB.
    QByteArray bytes(54, 0);
    bytes[0] = 'B';
    bytes[1] = 'M';
    qToLittleEndian(quint32(54), bytes.data() + 10);
    qToLittleEndian(quint32(40), bytes.data() + 14);
    qToLittleEndian(width, bytes.data() + 18);
    qToLittleEndian(height, bytes.data() + 22);
    qToLittleEndian(quint16(1), bytes.data() + 26);
    qToLittleEndian(quint16(24), bytes.data() + 28);
    return bytes;
}

} // namespace

// Each test builds its own sandbox folder and sets the platform classes to work on it. Where
// drives matter, Drives is given a function that returns a made-up list of volumes, so the answers
// don't depend on what this machine has mounted; the last field of a volume tells whether it is
// ready.
class FilesTest : public QObject {
    Q_OBJECT
private slots:
    void driveOfPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("root");
        QTest::newRow("root") << "/" << "/";
        QTest::newRow("elsewhere") << "/usr/lib" << "/";
        // The @ stands for the sandbox's path, which is known only once the test runs. Roots end
        // in a slash, yet a volume's root has to be recognised without it.
        QTest::newRow("volume root without slash") << "@/vol" << "@/vol/";
        QTest::newRow("inside a volume") << "@/vol/a/b" << "@/vol/";
        QTest::newRow("longest root wins") << "@/vol/inner/x" << "@/vol/inner/";
        // A bare comparison of beginnings would match /vol here; the slash that ends the root
        // /vol/ is what keeps /volume out, so the path falls to /.
        QTest::newRow("name that only begins like a root") << "@/volume/x" << "/";
    }

    void driveOfPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, root);
        Sandbox sandbox;
        const QString at = sandbox.path();
        // None of these folders is created, so the answer has to come from the path's text and
        // this list. The path /vol/inner/x lies under all three roots, and the longest must win.
        const QList<Volume> volumes = {
            {QStringLiteral("/"), {}, true},
            {at + QStringLiteral("/vol/"), {}, true},
            {at + QStringLiteral("/vol/inner/"), {}, true},
        };
        const Drives drives([volumes] { return volumes; });
        const std::optional<Volume> volume = drives.volumeOf(path.replace(u'@', at));
        // Checked first because the next line reads through the optional, which must not be empty.
        QVERIFY(volume);
        QCOMPARE(volume->root, root.replace(u'@', at));
    }

    void textThatNamesNoDriveFails()
    {
        Sandbox sandbox;
        const QString vol = sandbox.mkdir(QStringLiteral("vol")) + u'/';
        // The list leaves out /, so a path outside the volume belongs to no drive at all. With /
        // in it, /usr would be found there.
        Drives drives([vol] { return QList<Volume>{{vol, {}, true}}; });
        // The selector starts on the process's current folder, which therefore has to lie on the
        // one volume there is.
        InFolder inVolume(vol);
        DriveSelector selector(drives, nullptr);
        QCOMPARE(selector.drive(), vol);
        QVERIFY(!drives.volumeOf(QStringLiteral("/usr")));
        QVERIFY_THROWS_EXCEPTION(Error, selector.setDrive(QStringLiteral("/usr")));
        QVERIFY_THROWS_EXCEPTION(Error, selector.setDrive(QString()));
        // A refused drive must leave the selector where it stood, both for a path on no drive and
        // for empty text.
        QCOMPARE(selector.drive(), vol);
    }

    void driveThatIsNotReadyFails()
    {
        Sandbox sandbox;
        // The folder is really made, so the refusals below come from the volume's ready flag being
        // false and not from a path that doesn't exist. The path also lies under /, which is
        // ready, but the longer root decides.
        const QString absent = sandbox.mkdir(QStringLiteral("absent/sub"));
        const QList<Volume> volumes = {{QStringLiteral("/"), {}, true}, {sandbox.file("absent/"), {}, false}};
        Drives drives([volumes] { return volumes; });
        DriveSelector selector(drives, nullptr);
        FolderTree tree(drives, nullptr);
        const QString before = tree.path();
        QVERIFY_THROWS_EXCEPTION(Error, selector.setDrive(absent));
        QVERIFY_THROWS_EXCEPTION(Error, tree.setPath(absent));
        QCOMPARE(selector.drive(), before);
        QCOMPARE(tree.path(), before);
    }

    // Reading the drives asks the system for its mount table: once is enough
    // for a move of the tree, its change handling aside.
    void treeMoveReadsTheDrivesOnce()
    {
        Sandbox sandbox;
        const QString a = sandbox.mkdir(QStringLiteral("a"));
        int reads = 0;
        Drives drives([&reads] {
            ++reads;
            return QList<Volume>{{QStringLiteral("/"), {}, true}};
        });
        FolderTree tree(drives, nullptr);
        // Building the tree may read the drives too; the count starts afresh so that it covers the
        // move alone.
        reads = 0;
        tree.setPath(a);
        QCOMPARE(tree.path(), a);
        QCOMPARE(reads, 1);
    }

    // Each drive keeps its own current folder: the process's own at start,
    // the root elsewhere, then the folder the tree last stood on, recorded
    // once the tree's change has been handled.
    void currentFolderPerDrive()
    {
        Sandbox sandbox;
        const QString vol = sandbox.mkdir(QStringLiteral("vol")) + u'/';
        const QString other = sandbox.mkdir(QStringLiteral("other")) + u'/';
        const QString start = sandbox.mkdir(QStringLiteral("vol/start"));
        const QString a = sandbox.mkdir(QStringLiteral("vol/a"));
        const QString b = sandbox.mkdir(QStringLiteral("other/b"));
        const QList<Volume> volumes = {{QStringLiteral("/"), {}, true}, {vol, {}, true}, {other, {}, true}};
        // The process has to stand in this folder before the drives are asked, since that makes it
        // the current folder of vol. The drives / and other don't hold it, so they begin at their
        // roots.
        InFolder inStart(start);
        Drives drives([volumes] { return volumes; });
        QCOMPARE(drives.currentFolder(vol), start);
        QCOMPARE(drives.currentFolder(other), other);
        QCOMPARE(drives.currentFolder(QStringLiteral("/")), QStringLiteral("/"));

        FolderTree tree(drives, nullptr);
        DriveSelector selector(drives, nullptr);
        QCOMPARE(tree.path(), start);
        QCOMPARE(selector.drive(), start);
        QString duringChange;
        // Notes what the drives say while the tree's change is being handled: still the old
        // folder. Code that handles a change can thus learn where the drive stood before; the new
        // folder is there once setPath has returned.
        connect(&tree, &FolderTree::change, &tree, [&] { duringChange = drives.currentFolder(vol); });
        tree.setPath(a);
        QCOMPARE(duringChange, start);
        QCOMPARE(drives.currentFolder(vol), a);

        // Moving to the other drive must not disturb what is kept for vol. Choosing vol by its
        // root then leads back to a, where the tree last stood, and not to the root itself, while
        // other goes on remembering b.
        tree.setPath(b);
        selector.setDrive(b);
        QCOMPARE(selector.drive(), b);
        selector.setDrive(vol);
        QCOMPARE(selector.drive(), a);
        tree.setPath(selector.drive());
        QCOMPARE(tree.path(), a);
        QCOMPARE(drives.currentFolder(other), b);
    }

    void currentFolderThatWentAway_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("deleted") << true;
        QTest::newRow("unlistable") << false;
    }

    // Falls back to the nearest folder above it that can be listed.
    void currentFolderThatWentAway()
    {
        QFETCH(bool, deleted);
        // Permission bits don't stop root from listing a folder, so the unlistable row would have
        // nothing to fall back from.
        if (!deleted && ::geteuid() == 0)
            QSKIP("every folder can be listed by root");
        Sandbox sandbox;
        const QString vol = sandbox.mkdir(QStringLiteral("vol")) + u'/';
        const QString deep = sandbox.mkdir(QStringLiteral("vol/a/b/c"));
        Drives drives([vol] { return QList<Volume>{{QStringLiteral("/"), {}, true}, {vol, {}, true}}; });
        drives.setCurrentFolder(deep);
        // Deleting a/b takes c with it, so the nearest folder left is a. With c merely closed to
        // listing, its parent a/b still serves.
        if (deleted)
            QVERIFY(QDir(sandbox.file("vol/a/b")).removeRecursively());
        else
            QVERIFY(::chmod(encodeFileName(deep).constData(), 0) == 0);
        QCOMPARE(drives.currentFolder(vol), sandbox.file(deleted ? "vol/a" : "vol/a/b"));
    }

    void patterns_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("names");
        // The rows give names in the order of the list, not of the patterns: *.JPEG stands first
        // in its row, yet a.JPG leads the result. The name noext has no dot and still has to match
        // *.*.
        const QStringList all = {"a.JPG", "b.jpeg", "c.txt", "d.Gif", "noext"};
        QTest::newRow("any case") << "*.jpg" << QStringList{"a.JPG"};
        QTest::newRow("several") << "*.JPEG;*.jpg; *.gif" << QStringList{"a.JPG", "b.jpeg", "d.Gif"};
        QTest::newRow("star dot star") << "*.*" << all;
        QTest::newRow("star") << "*" << all;
        QTest::newRow("question mark") << "?.TXT" << QStringList{"c.txt"};
        QTest::newRow("prefix") << "b*" << QStringList{"b.jpeg"};
        QTest::newRow("no match") << "*.bmp" << QStringList{};
    }

    void patterns()
    {
        QFETCH(QString, pattern);
        QFETCH(QStringList, names);
        Sandbox sandbox;
        for (const char* name : {"a.JPG", "b.jpeg", "c.txt", "d.Gif", "noext"})
            sandbox.write(QString::fromLatin1(name));
        // Its name fits *.jpg, so it would turn up in the first two rows if folders were not left
        // out.
        sandbox.mkdir(QStringLiteral("folder.jpg"));
        FileList files(nullptr);
        files.setPath(sandbox.path());
        files.setPattern(pattern);
        QCOMPARE(namesOf(files), names);
        checkWouldList(files, names);
    }

    void attributes_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("system");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("start") << true << false << false << QStringList{"link", "plain", "ro"};
        QTest::newRow("none") << false << false << false << QStringList{"link", "plain"};
        QTest::newRow("hidden") << false << true << false << QStringList{".dot", "link", "plain"};
        QTest::newRow("system") << false << false << true << QStringList{"dangling", "fifo", "link", "plain"};
        // rofifo is both read-only and a system entry, so it needs two switches. The system row
        // lists fifo without it, and it appears in this row alone.
        QTest::newRow("all") << true << true << true
                             << QStringList{".dot", "dangling", "fifo", "link", "plain", "ro", "rofifo"};
    }

    // A file is listed when each attribute it has has its switch on; folders,
    // and links to folders, never are.
    void attributes()
    {
        QFETCH(bool, readOnly);
        QFETCH(bool, hidden);
        QFETCH(bool, system);
        QFETCH(QStringList, names);
        Sandbox sandbox;
        sandbox.write(QStringLiteral("plain"));
        sandbox.write(QStringLiteral(".dot"));
        QFile::setPermissions(sandbox.write(QStringLiteral("ro")), QFile::ReadOwner | QFile::ReadGroup);
        QVERIFY(::mkfifo(encodeFileName(sandbox.file("fifo")).constData(), 0644) == 0);
        QVERIFY(::mkfifo(encodeFileName(sandbox.file("rofifo")).constData(), 0444) == 0);
        QVERIFY(QFile::link(sandbox.file("plain"), sandbox.file("link")));
        // The target is not made, which leaves a dangling link; the rows expect it to count as a
        // system entry, while a link to a plain file counts as plain.
        QVERIFY(QFile::link(sandbox.file("nothing"), sandbox.file("dangling")));
        QVERIFY(QFile::link(sandbox.mkdir("folder"), sandbox.file("folderlink")));

        FileList files(nullptr);
        files.setPath(sandbox.path());
        files.setReadOnly(readOnly);
        files.setHidden(hidden);
        files.setSystem(system);
        QCOMPARE(namesOf(files), names);
        checkWouldList(files, names);
    }

    void naturalOrder()
    {
        Sandbox sandbox;
        // Written out of order on purpose. Numbers compare by value, so img2 comes before img10,
        // and letter case doesn't part IMG1 from the img names. Where names are otherwise equal
        // the order is still fixed: A before a, and 02 before 2.
        for (const char* name : {"img10.jpg", "b.jpg", "IMG1.jpg", "img2.jpg", "a.jpg", "img02.jpg", "A.jpg"})
            sandbox.write(QString::fromLatin1(name));
        FileList files(nullptr);
        files.setPath(sandbox.path());
        QCOMPARE(namesOf(files),
                 (QStringList{"A.jpg", "a.jpg", "b.jpg", "IMG1.jpg", "img02.jpg", "img2.jpg", "img10.jpg"}));
    }

    // A list long enough to be keyed and sorted in parts on several threads,
    // against the collator's own comparison: names that share long
    // beginnings, that the collation holds equal (case), kana, accents and
    // numbers in both widths.
    void nameOrderOfManyNames()
    {
        const QStringList stems{"photo_", "IMG_", "Photo_", "写真", "しゃしん", "シャシン", "Äpfel", "apfel", "z"};
        NameList names;
        QList<QString> expected;
        for (int i = 0; i < 24'000; ++i) {
            // 7919 shares no factor with 12000, so each run of 12000 steps visits every number
            // once, in scattered order. The second run meets the same numbers with other stems,
            // because 12000 is not a multiple of 9, so no name occurs twice.
            const int number = (i * 7919) % 12'000;
            QString name = stems[i % stems.size()] + QString::number(number) + QStringLiteral(".jpg");
            // Every seventh name mixes both widths of digit and has no suffix. For i = 21 the
            // number is 166299 % 12000 = 10299 and the stem is the fourth, which gives 写真１0299.
            if (i % 7 == 0)
                name = stems[i % stems.size()] + QString::number(number).replace(u'1', u'１');
            names.append(name);
            expected.append(name);
        }
        const NameCollator collator;
        std::sort(expected.begin(), expected.end(),
                  [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
        QStringList ordered;
        // nameOrder gives positions in the list and not names, so they are looked up one by one
        // before comparing.
        for (const quint32 position : nameOrder(names))
            ordered.append(names.at(position).toString());
        QCOMPARE(ordered, QStringList(expected));
    }

    // A listing made elsewhere is taken only while it is still what the
    // folder, patterns and switches ask for.
    void listingForAnotherRequestIsNotTaken()
    {
        Sandbox sandbox;
        sandbox.write(QStringLiteral("a.jpg"));
        sandbox.write(QStringLiteral("b.txt"));
        FileList files(nullptr);
        files.setPath(sandbox.path());
        const ListingRequest request = files.request(true);
        const FolderListing listing = listFolder(request);
        QCOMPARE(listing.stamps.size(), std::size_t(2));
        // Changes what the list asks for after the request was made. The listing handed over next
        // holds b.txt too and must be ignored, which leaves the list at a.jpg.
        files.setPattern(QStringLiteral("*.jpg"));
        files.setListing(request, listing);
        QCOMPARE(namesOf(files), QStringList{"a.jpg"});
        // Here the request is the current one, but the listing still comes from the older request
        // without the pattern. That b.txt now shows proves the listing was taken as it is: the
        // request is what gets compared, and the names are not filtered again.
        files.setListing(files.request(false), listFolder(request));
        QCOMPARE(namesOf(files), (QStringList{"a.jpg", "b.txt"}));
    }

    void nameThatIsNotUtf8RoundTrips()
    {
        Sandbox sandbox;
        // The bytes ff and fe occur in no UTF-8 text. The path is put together as raw bytes and
        // given straight to the system, so the file's name on disk doesn't depend on the
        // conversion being tested.
        const QByteArray raw = encodeFileName(sandbox.path()) + "/bad\xff\xfe.png";
        const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        QByteArray png;
        QBuffer buffer(&png);
        blockPicture({6, 4}).save(&buffer, "PNG");
        QCOMPARE(::write(fd, png.constData(), size_t(png.size())), ssize_t(png.size()));
        ::close(fd);

        FileList files(nullptr);
        files.setPath(sandbox.path());
        QCOMPARE(files.listCount(), 1);
        const QString path = joinPath(sandbox.path(), files.list(0));
        // Listing decoded the name and this encodes it again; the bytes must come back exactly, or
        // the file could be listed but not opened.
        QCOMPARE(encodeFileName(path), raw);
        QVERIFY(fileExists(path));
        QCOMPARE(picture::loadPicture(path).size(), QSize(6, 4));
    }

    void folderThatCantBeListedKeepsTheOldOne()
    {
        Sandbox sandbox;
        sandbox.write(QStringLiteral("x.jpg"));
        FileList files(nullptr);
        files.setPath(sandbox.path());
        // One path doesn't exist and the next is a file, not a folder. After both failures the old
        // folder and its names must still be there together.
        QVERIFY_THROWS_EXCEPTION(Error, files.setPath(sandbox.file("missing")));
        QVERIFY_THROWS_EXCEPTION(Error, files.setPath(sandbox.file("x.jpg")));
        QCOMPARE(files.path(), sandbox.path());
        QCOMPARE(namesOf(files), QStringList{"x.jpg"});
    }

    void loaderRefuses_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char* kind : {"fifo", "folder", "empty", "missing", "text", "huge png", "huge bmp"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }

    // Each fails at once; a FIFO that was opened for reading would block here
    // until the test's time ran out.
    void loaderRefuses()
    {
        QFETCH(QString, kind);
        Sandbox sandbox;
        // Every kind gets the same .jpg name, so the cases differ only in what lies at the path.
        // The kind "missing" matches no branch below, and nothing is created for it.
        const QString path = sandbox.file("x.jpg");
        if (kind == u"fifo")
            QVERIFY(::mkfifo(encodeFileName(path).constData(), 0644) == 0);
        else if (kind == u"folder")
            sandbox.mkdir(QStringLiteral("x.jpg"));
        else if (kind == u"empty")
            sandbox.write(QStringLiteral("x.jpg"));
        else if (kind == u"text")
            sandbox.write(QStringLiteral("x.jpg"), "not a picture at all");
        else if (kind == u"huge png")
            sandbox.write(QStringLiteral("x.jpg"), pngClaiming(60000, 60000));
        else if (kind == u"huge bmp")
            sandbox.write(QStringLiteral("x.jpg"), bmpClaiming(60000, 60000));
        QVERIFY_THROWS_EXCEPTION(Error, picture::loadPicture(path));
    }

    // The content decides the format, whatever the name says.
    void loaderDecodes()
    {
        Sandbox sandbox;
        // Holds PNG data under a .jpg name. PNG is lossless, so the colours below can be compared
        // exactly.
        const QString path = sandbox.picture(QStringLiteral("p.jpg"), {30, 20}, "PNG");
        const QImage picture = picture::loadPicture(path);
        QCOMPARE(picture.size(), QSize(30, 20));
        // The two points lie three pixels in from opposite corners, so a picture turned upside
        // down would fail even though its size is right.
        QCOMPARE(picture.pixelColor(3, 3), QColor(Qt::red));
        QCOMPARE(picture.pixelColor(26, 16), QColor(Qt::yellow));
    }

    void loaderTurnsByExifOrientation()
    {
        // The corpus is kept apart from the tests and may be absent; the test is then skipped and
        // not failed.
        const QString corpus = corpusFolder();
        if (corpus.isEmpty())
            QSKIP("no picture corpus here");
        // Stored 1281 × 82, to be turned a quarter.
        QCOMPARE(picture::loadPicture(corpus + QStringLiteral("/good/jpeg/jpeg-height-exif-orientation.jpg")).size(),
                 QSize(82, 1281));
    }
};

QTEST_MAIN(FilesTest)
#include "tst_files.moc"
