// SPDX-License-Identifier: MIT
#include "app/form1.h"
#include "testutil.h"

#include <QtTest>

// Builds the main window on a TestDesktop, shows it and checks its title, the least that every
// other window test relies on.
class SmokeTest : public QObject {
    Q_OBJECT
private slots:
    void windowOpens()
    {
        TestDesktop desktop;
        auto window = desktop.makeWindow();
        window->show();
        QCOMPARE(window->caption(), QStringLiteral("ルカンタ Ver2.0"));
    }
};

QTEST_MAIN(SmokeTest)
#include "tst_smoke.moc"
