// SPDX-License-Identifier: MIT
// A baseline of the launch benchmark: the plainest Qt program that shows a
// picture as the viewer's window starts with it, or an empty window.
//   plain_viewer FILE  reads FILE through QImageReader, scaled as it reads to
//                      the size the viewer shows it at (fitted to the width
//                      637, below the 55-pixel toolbar), into a QLabel of
//                      637 × 499, and shows it
//   plain_viewer       shows an empty QWidget of 637 × 499
#include "plain_window.h"

#include <QApplication>
#include <QImageReader>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() < 2) {
        QWidget window;
        window.resize(plain::Client);
        window.show();
        return QApplication::exec();
    }
    QImageReader reader(arguments[1]);
    reader.setScaledSize(plain::shownSize(reader.size()));
    const auto window = plain::windowShowing(reader.read());
    return QApplication::exec();
}
