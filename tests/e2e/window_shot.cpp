// SPDX-License-Identifier: MIT
// Saves what an X window shows as a PNG file, so scripts and the real-window
// test can look at the viewer without any screenshot package:
//   window_shot <window id, decimal or 0x...> <file.png>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTextStream>

int main(int argc, char* argv[])
{
    // The window lives on an X display; never grab from another platform.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = QGuiApplication::arguments();
    if (args.size() != 3) {
        err << "usage: window_shot <window id> <file.png>\n";
        return 2;
    }
    bool ok = false;
    const WId window = args[1].toULongLong(&ok, 0);
    if (!ok) {
        err << "window_shot: not a window id: " << args[1] << '\n';
        return 2;
    }
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(window);
    if (shot.isNull() || !shot.save(args[2], "PNG")) {
        err << "window_shot: could not save window " << args[1] << " to " << args[2] << '\n';
        return 1;
    }
    return 0;
}
