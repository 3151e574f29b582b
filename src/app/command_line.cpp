// SPDX-License-Identifier: MIT
#include "app/command_line.h"

#include "app/form1.h"
#include "platform/files.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QThread>

namespace {

enum ExitStatus { Success = 0, Unreadable = 1, UsageError = 2 };

// How long a start on a file waits for its window to reach the screen before
// the folder is listed.
constexpr int FirstPaintWaitMs = 1000;

const QString Usage = QStringLiteral("Usage: rukanta [PATH]\n");
const QString Help = Usage + QStringLiteral(
    "Shows the pictures of a folder: with no PATH the current folder, with a\n"
    "folder that folder, with a picture file its folder with that picture shown.\n"
    "\n"
    "  -h, --help     show this help and end\n"
    "  -v, --version  show the version and end\n");

// What QGuiApplication, QApplication and their X11 and Wayland platforms read
// from the command line.
constexpr const char* QtOptionsWithValue[] = {"platform",
                                              "platformpluginpath",
                                              "platformtheme",
                                              "plugin",
                                              "qwindowgeometry",
                                              "qwindowicon",
                                              "qwindowtitle",
                                              "qmljsdebugger",
                                              "session",
                                              "style",
                                              "stylesheet",
                                              "display",
                                              "geometry",
                                              "title",
                                              "icon",
                                              "name",
                                              "visual"};
constexpr const char* QtFlags[] = {"reverse", "testability", "widgetcount", "dograb", "nograb"};

StartRequest ending(int status)
{
    return {status, {}, {}};
}

StartRequest usageError(QTextStream& err, const QString& problem)
{
    err << "rukanta: " << problem << '\n' << Usage;
    return ending(UsageError);
}

// The argument that named the unknown option `name` (which the parser gives
// without its dashes or value), as it was typed, with the way to name such a
// file instead.
QString unknownOption(const QStringList& arguments, const QString& name)
{
    QString given = name;
    for (const QString& argument : arguments.mid(1)) {
        if (argument == u"--")
            break;
        const QString bare = argument.section(u'=', 0, 0);
        if (bare == u'-' + name || bare == QStringLiteral("--") + name) {
            given = argument;
            break;
        }
    }
    return QStringLiteral("unknown option '%1' (a file whose name starts with '-': rukanta -- %1)").arg(given);
}

// The folder the window is to start in for `path`.
QString startFolder(const QString& path)
{
    return platform::folderExists(path) ? path : QFileInfo(path).path();
}

// The first reason found why the path, or the folder it leaves the window
// in, can't be read.
QString unreadable(const QString& path)
{
    QString reason = platform::unreadableReason(path);
    const QString folder = startFolder(path);
    if (!reason.isEmpty() || folder == path)
        return reason;
    const QString folderReason = platform::unreadableReason(folder);
    return folderReason.isEmpty() ? QString() : folder + QStringLiteral(": ") + folderReason;
}

// Shows the window. On a file that its folder's list will hold, the file is
// on the screen first and the folder is listed after it, so that a large
// folder does not keep the picture waiting; every other start has listed its
// folder before the window shows, as designed.
void showWindow(Form1& window, const QString& file)
{
    const bool fileFirst = !file.isEmpty() && window.willList(file);
    if (!file.isEmpty() && !fileFirst)
        window.listDeferred();
    window.show();
    if (!fileFirst)
        return;
    window.showBeforeListing(file);
    window.awaitPaint(FirstPaintWaitMs);
    window.listDeferred();
}

} // namespace

StartRequest readCommandLine(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    QCommandLineParser parser;
    // Qt's own options are written with one dash, as -platform xcb, and the
    // application takes them out of the arguments only once it is made; they
    // are known here too, so every other option is refused before then.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, {});
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, {});
    parser.addOptions({help, version});
    for (const char* name : QtOptionsWithValue)
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), {}, QStringLiteral("value")));
    for (const char* name : QtFlags)
        parser.addOption(QCommandLineOption(QString::fromLatin1(name)));
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        return usageError(err, unknown.isEmpty() ? parser.errorText() : unknownOption(arguments, unknown.first()));
    }
    if (parser.isSet(help)) {
        out << Help;
        return ending(Success);
    }
    if (parser.isSet(version)) {
        out << "rukanta " RUKANTA_VERSION "\nQt " << qVersion() << '\n';
        return ending(Success);
    }
    const QStringList paths = parser.positionalArguments();
    if (paths.size() > 1)
        return usageError(err, QStringLiteral("one PATH at most, not %1").arg(paths.size()));
    if (paths.isEmpty())
        return {};
    // An empty argument names nothing; it is not the current folder.
    const QString path = paths.first().isEmpty() ? QString()
                                                 : QDir::cleanPath(QDir::current().absoluteFilePath(paths.first()));
    if (const QString reason = unreadable(path); !reason.isEmpty()) {
        err << "rukanta: " << paths.first() << ": " << reason << '\n';
        return ending(Unreadable);
    }
    return {std::nullopt, path, paths.first()};
}

std::unique_ptr<picture::Preloader::ReadBegun> beginReading(const StartRequest& request)
{
    if (request.path.isEmpty() || platform::folderExists(request.path))
        return nullptr;
    // Qt takes the first thread that asks for its own as the program's main
    // thread; this one asks before the reader does.
    QThread::currentThread();
    return std::make_unique<picture::Preloader::ReadBegun>(request.path, Module1::readingFor(Form1::startingFit()));
}

Start startFromCommandLine(const QStringList& arguments, platform::Services services, QTextStream& out,
                           QTextStream& err, const picture::Preloader::ReadBegun* picture)
{
    const StartRequest request = readCommandLine(arguments, out, err);
    if (request.exitStatus)
        return {nullptr, *request.exitStatus};
    // Start-up lists the current folder, so the window starts where it is asked to.
    if (!request.path.isEmpty() && !QDir::setCurrent(startFolder(request.path))) {
        err << "rukanta: " << request.given << ": its folder cannot be entered\n";
        return {nullptr, Unreadable};
    }
    const QString file = request.path.isEmpty() || platform::folderExists(request.path) ? QString() : request.path;
    Start start{std::make_unique<Form1>(std::move(services), nullptr,
                                        file.isEmpty() ? Form1::Listing::AtLoad : Form1::Listing::Deferred),
                Success};
    if (picture)
        start.window->module.preloads().adopt(*picture);
    showWindow(*start.window, file);
    if (!request.path.isEmpty() && !start.window->openPath(request.path))
        err << "rukanta: " << request.given << ": not in the file list (its filters leave it out); nothing chosen\n";
    start.window->startEnded();
    return start;
}
