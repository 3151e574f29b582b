// SPDX-License-Identifier: MIT
// Writes the desktop entry from its template, with MimeType listing every
// picture type the installed decoders read, and folders:
//   make_desktop_entry <template> <output>
#include "picture/decoder.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3) {
        QTextStream(stderr) << "usage: make_desktop_entry <template> <output>\n";
        return 2;
    }
    QFile source(args[1]);
    QFile target(args[2]);
    if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly)) {
        QTextStream(stderr) << "make_desktop_entry: cannot read " << args[1] << " or write " << args[2] << '\n';
        return 1;
    }
    QByteArray types;
    for (const QString& type : picture::pictureMimeTypes())
        types += type.toLatin1() + ';';
    types += "inode/directory;";
    const QByteArray entry = source.readAll().replace("@MIME_TYPES@", types);
    return target.write(entry) == entry.size() ? 0 : 1;
}
