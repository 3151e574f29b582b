// SPDX-License-Identifier: MIT
// `cmake --install` and `cpack -G DEB` on this build folder: what lands where,
// that the desktop accepts the entry, and that the installed viewer runs.
#include "picture/decoder.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// exitCode stays -1 when the program could not start, crashed or ran out of time, and output then
// holds the reason instead of what the program printed. A check of exitCode against 0 therefore
// covers those cases too.
struct Run {
    int exitCode = -1;
    QString output;
};

// Blocks until the program ends. Standard error is merged into the output, so a validator's
// complaints reach the failure messages, and a caller that compares the whole output, as the
// --version check does, also fails on a stray warning.
Run run(const QString& program, const QStringList& arguments,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // The limit is four minutes, in milliseconds. waitForFinished also returns false when the
    // program cannot be started, as with the empty path tool() gives for a missing one. A crash
    // has to be told apart by exitStatus, since the exit code means nothing after one.
    if (!process.waitForFinished(240'000) || process.exitStatus() != QProcess::NormalExit)
        return {-1, program + QStringLiteral(" did not finish: ") + process.errorString()};
    return {process.exitCode(), QString::fromUtf8(process.readAll())};
}

// An absent tool fails the test rather than skipping it: the callers verify that the path is not
// empty, except for objdump, whose failed run is caught by the search for NEEDED.
QString tool(const char* name)
{
    const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (found.isEmpty())
        qWarning("%s is not installed", name);
    return found;
}

// The keys of a desktop entry and their values, as written.
QHash<QString, QString> entryFields(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QHash<QString, QString> fields;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        // Cuts at the first equals sign, so a value may hold more of them: Name[en]=Rukanta gives
        // the key Name[en] and the value Rukanta. Empty lines and group headers such as [Desktop
        // Entry] have none and are skipped. Groups are not told apart, and a key met twice keeps
        // its last value.
        if (const qsizetype equals = line.indexOf(u'='); equals > 0)
            fields.insert(line.left(equals), line.mid(equals + 1));
    }
    return fields;
}

// The picture types the decoders of this machine read; folders are not
// claimed, so the viewer never becomes the file manager.
QStringList readableTypes()
{
    QStringList types = picture::pictureMimeTypes();
    // Sorted because the lists are compared whole. Those from the desktop entry and the metainfo
    // are sorted likewise, so order does not count, but a type too many or too few does.
    types.sort();
    return types;
}

// What the metainfo says of the component: its id, the desktop entry it
// launches, and what it provides (the binary and the media types).
struct Component {
    QString id;
    QString launchable;
    QStringList binaries;
    QStringList mediaTypes;
};

// An unreadable file gives an empty Component, and a parse error ends the loop with what was
// gathered so far; the caller's comparisons then show what is missing. Elements are matched by
// name at any depth, and a repeated id or launchable keeps the last one.
Component componentIn(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader xml(&file);
    Component component;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // A view into the reader's own data, which readElementText moves on from. At most one
        // branch below runs, so the view is not used after that.
        const QStringView name = xml.name();
        if (name == u"id")
            component.id = xml.readElementText();
        else if (name == u"launchable")
            component.launchable = xml.readElementText();
        else if (name == u"binary")
            component.binaries.append(xml.readElementText());
        else if (name == u"mediatype")
            component.mediaTypes.append(xml.readElementText());
    }
    component.mediaTypes.sort();
    return component;
}

// The root element's name and its viewBox; empty when the file is not
// well-formed XML.
QStringList svgRoot(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader xml(&file);
    QStringList root;
    if (xml.readNextStartElement())
        root = {xml.name().toString(), xml.attributes().value(QStringLiteral("viewBox")).toString()};
    // Reads on to the end, since the reader reports an error only once it reaches it: a file
    // broken after its root's start tag would otherwise pass.
    while (!xml.atEnd())
        xml.readNext();
    return xml.hasError() ? QStringList() : root;
}

// The lines of lintian's report that name an error or a warning.
QStringList lintianComplaints(const QString& output)
{
    // Matched against one line at a time, so ^ is the start of each line. Lines of other levels,
    // such as I: for information, are dropped.
    static const QRegularExpression complaint(QStringLiteral("^[EW]: "));
    return output.split(u'\n').filter(complaint);
}

} // namespace

// Each test installs or packs into a temporary folder of its own, removed when the test ends, so
// none depends on another having run. They share the build folder, which must be built beforehand,
// as cmake --install does not build.
class InstallTest : public QObject {
    Q_OBJECT
private slots:
    void installsUnderAPrefix();
    void releaseBuildIsHardened();
    void packagesWithItsRuntime();
};

void InstallTest::installsUnderAPrefix()
{
    QTemporaryDir prefix;
    const Run install = run(QStringLiteral(CMAKE_COMMAND),
                            {"--install", RUKANTA_BUILD_DIR, "--prefix", prefix.path()});
    // A failed check returns from the test, so those further down can take the installed tree for
    // granted.
    QVERIFY2(install.exitCode == 0, qPrintable(install.output));
    const QDir root(prefix.path());

    const QString entry = root.filePath("share/applications/" RUKANTA_APP_ID ".desktop");
    const QString validator = tool("desktop-file-validate");
    QVERIFY(!validator.isEmpty());
    const Run validation = run(validator, {entry});
    QVERIFY2(validation.exitCode == 0, qPrintable(validation.output));
    const QHash<QString, QString> fields = entryFields(entry);
    QCOMPARE(fields.value("Name"), QStringLiteral("ルカンタ"));
    QCOMPARE(fields.value("Name[en]"), QStringLiteral("Rukanta"));
    QCOMPARE(fields.value("Exec"), QStringLiteral("rukanta %f"));
    QCOMPARE(fields.value("Icon"), QStringLiteral("rukanta"));
    QCOMPARE(fields.value("Categories"), QStringLiteral("Graphics;Viewer;"));
    QCOMPARE(fields.value("Keywords"), QStringLiteral("picture;photo;viewer;"));
    QCOMPARE(fields.value("Keywords[ja]"), QStringLiteral("画像;写真;ビューア;"));
    // SkipEmptyParts drops the empty string that a closing semicolon leaves: "a;b;" is two types,
    // not three.
    QStringList offered = fields.value("MimeType").split(u';', Qt::SkipEmptyParts);
    offered.sort();
    QCOMPARE(offered, readableTypes());

    const QString metainfo = root.filePath("share/metainfo/" RUKANTA_APP_ID ".metainfo.xml");
    const QString appstream = tool("appstreamcli");
    QVERIFY(!appstream.isEmpty());
    const Run check = run(appstream, {"validate", "--no-net", metainfo});
    // A warning in the report fails the test whatever the exit code. --no-net keeps the validator
    // from fetching links, so the result does not hang on the network.
    QVERIFY2(check.exitCode == 0 && !check.output.contains(QStringLiteral("W: ")), qPrintable(check.output));
    const Component component = componentIn(metainfo);
    QCOMPARE(component.id, QStringLiteral(RUKANTA_APP_ID));
    QCOMPARE(component.launchable, QStringLiteral(RUKANTA_APP_ID ".desktop"));
    QCOMPARE(component.binaries, QStringList{"rukanta"});
    QCOMPARE(component.mediaTypes, readableTypes());

    // Both %1 take the same number, so 16 reads from hicolor/16x16. A missing or unreadable file
    // loads as a null image, whose size fails the comparison.
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QImage icon(root.filePath(QStringLiteral("share/icons/hicolor/%1x%1/apps/rukanta.png").arg(size)));
        QCOMPARE(icon.size(), QSize(size, size));
        QVERIFY(icon.hasAlphaChannel());
        QCOMPARE(icon.pixelColor(0, 0).alpha(), 0);  // the corners stay clear
    }
    QCOMPARE(svgRoot(root.filePath("share/icons/hicolor/scalable/apps/rukanta.svg")),
             (QStringList{"svg", "0 0 48 48"}));
    for (const char* compressed : {"share/man/man1/rukanta.1.gz", "share/doc/rukanta/changelog.Debian.gz"}) {
        QFile file(root.filePath(QString::fromLatin1(compressed)));
        // A gzip file starts with the bytes 1f 8b; the content after them is not unpacked here.
        QVERIFY2(file.open(QIODevice::ReadOnly) && file.read(2) == "\x1f\x8b", compressed);
    }
    QVERIFY(QFileInfo(root.filePath("share/doc/rukanta/copyright")).size() > 0);

    // The codecs' libraries are not the viewer's: they come with the codecs'
    // module, installed where the viewer looks for it.
    QVERIFY(QFileInfo(root.filePath("bin/" RUKANTA_CODECS_FROM_BIN "/rukanta-codecs.so")).isFile());
    const Run linked = run(tool("objdump"), {"-p", root.filePath("bin/rukanta")});
    // Shows that objdump did list the binary's needed libraries. Without this, a failed run would
    // have none of the three names in its output and would pass the loop below.
    QVERIFY2(linked.output.contains(QStringLiteral("NEEDED")), qPrintable(linked.output));
    for (const char* library : {"libjxl", "libheif", "libavif"})
        QVERIFY2(!linked.output.contains(QString::fromLatin1(library)), library);

    // No display is needed to ask it its version.
    QProcessEnvironment bare = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes too, so that a platform chosen for the test run, such as offscreen,
    // does not hide a need for a display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        bare.remove(QString::fromLatin1(name));
    const Run version = run(root.filePath("bin/rukanta"), {"--version"}, bare);
    QCOMPARE(version.exitCode, 0);
    // Compares all that was printed, standard error included. qVersion is the Qt this test runs
    // with, so the viewer must report the same one.
    QCOMPARE(version.output, QStringLiteral("rukanta 2.0\nQt %1\n").arg(qVersion()));
}

// Built as Debian hardens its own programs; the other builds are for
// debugging and the sanitizers.
void InstallTest::releaseBuildIsHardened()
{
    if (QStringLiteral(RUKANTA_BUILD_TYPE) != u"Release")
        QSKIP("only Release builds are hardened");
    const QString checker = tool("hardening-check");
    QVERIFY(!checker.isEmpty());
    QTemporaryDir prefix;
    const Run install = run(QStringLiteral(CMAKE_COMMAND), {"--install", RUKANTA_BUILD_DIR, "--prefix", prefix.path()});
    QVERIFY2(install.exitCode == 0, qPrintable(install.output));
    const Run check = run(checker, {QDir(prefix.path()).filePath("bin/rukanta")});
    QVERIFY2(!check.output.contains(QStringLiteral(": no")), qPrintable(check.output));
}

void InstallTest::packagesWithItsRuntime()
{
    const QString unpacker = tool("dpkg-deb");
    // dpkg-shlibdeps is not run from here: cpack can use it to work out which packages the needed
    // libraries come from. Asking for it first names the missing tool, rather than a missing
    // dependency later on.
    QVERIFY(!unpacker.isEmpty() && !tool("dpkg-shlibdeps").isEmpty());
    QTemporaryDir output;
    const Run pack = run(QStringLiteral(CPACK_COMMAND),
                         {"-G", "DEB", "--config", RUKANTA_BUILD_DIR "/CPackConfig.cmake", "-B", output.path()});
    QVERIFY2(pack.exitCode == 0, qPrintable(pack.output));
    const QStringList packages = QDir(output.path()).entryList({"*.deb"});
    // Also guards first() below, which needs a list that is not empty.
    QCOMPARE(packages.size(), 1);
    const QString package = QDir(output.path()).filePath(packages.first());

    // With more than one field asked for, dpkg-deb prints each with its name, which the search for
    // "Recommends: " below needs.
    const Run fields = run(unpacker, {"-f", package, "Depends", "Recommends"});
    QCOMPARE(fields.exitCode, 0);
    // The names are sought as plain text, so a version bound after one does not matter.
    for (const char* needed : {"libqt6widgets6", "libc6", "libheif1", "libde265-0", "libavif15",
                               "qt6-image-formats-plugins", "fonts-ipafont-gothic"})
        QVERIFY2(fields.output.contains(QString::fromLatin1(needed)), qPrintable(fields.output));
    QVERIFY2(fields.output.contains(QStringLiteral("Recommends: qt6-wayland")), qPrintable(fields.output));

    const Run contents = run(unpacker, {"-c", package});
    // dpkg-deb lists paths as the archive holds them, from ./ rather than from /, so the names
    // here start the same way.
    for (const char* file :
         {"./usr/bin/rukanta", "./usr/share/applications/" RUKANTA_APP_ID ".desktop",
          "./usr/share/metainfo/" RUKANTA_APP_ID ".metainfo.xml", "./usr/share/icons/hicolor/256x256/apps/rukanta.png",
          "./usr/share/icons/hicolor/scalable/apps/rukanta.svg", "./usr/share/man/man1/rukanta.1.gz",
          "./usr/share/doc/rukanta/copyright", "./usr/share/doc/rukanta/changelog.Debian.gz"})
        QVERIFY2(contents.output.contains(QString::fromLatin1(file)), qPrintable(contents.output));

    const QString lintian = tool("lintian");
    QVERIFY(!lintian.isEmpty());
    const Run lint = run(lintian, {package});
    QCOMPARE(lintianComplaints(lint.output), QStringList());
}

// A core application is enough: QImage loads the icons without a display, and the viewer runs as a
// process of its own.
QTEST_GUILESS_MAIN(InstallTest)
#include "tst_install.moc"
