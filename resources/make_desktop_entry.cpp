// SPDX-License-Identifier: MIT
// Writes the desktop entry or the AppStream metainfo from its template, with
// the component's id and every picture type the installed decoders read:
//   make_desktop_entry <id> <template> <output>
// A template whose name ends in .desktop.in lists the types as MimeType
// does; any other lists them as <mediatype> elements.
#include "picture/decoder.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

namespace {

QByteArray listedTypes(bool desktopEntry)
{
    QByteArray types;
    for (const QString& type : picture::pictureMimeTypes())
        types += desktopEntry ? type.toLatin1() + ';' : "    <mediatype>" + type.toLatin1() + "</mediatype>\n";
    return types;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        QTextStream(stderr) << "usage: make_desktop_entry <id> <template> <output>\n";
        return 2;
    }
    QFile source(args[2]);
    QFile target(args[3]);
    if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly)) {
        QTextStream(stderr) << "make_desktop_entry: cannot read " << args[2] << " or write " << args[3] << '\n';
        return 1;
    }
    const bool desktopEntry = args[2].endsWith(QStringLiteral(".desktop.in"));
    const QByteArray filled = source.readAll()
                                  .replace("@APP_ID@", args[1].toUtf8())
                                  .replace(desktopEntry ? "@MIME_TYPES@" : "@MEDIA_TYPES@", listedTypes(desktopEntry));
    return target.write(filled) == filled.size() ? 0 : 1;
}
