// SPDX-License-Identifier: MIT
#include "app/form1.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("rukanta"));
    Form1 window;
    window.show();
    return QApplication::exec();
}
