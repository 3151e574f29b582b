// SPDX-License-Identifier: MIT
#include "app/form1.h"

#include "platform/desktop.h"

namespace {

// Pixels the panel moves between two positions of a slide.
constexpr int SlideStep = 2;

QString helpLines(const QStringList& lines, const QString& lineEnd)
{
    QString text;
    for (const QString& line : lines)
        text += line + lineEnd;
    return text;
}

// Shows the panel at `top` and lets waiting events run. Moving the panel only
// schedules a paint, which this platform may hold back past the events
// processed here, so the position is painted first for the slide to be seen.
void slideTo(platform::PictureBox& panel, int top)
{
    panel.setTop(top);
    panel.repaint();
    platform::processPendingEvents();
}

} // namespace

// Toggles the help panel: fills its text and slides it down into place, or
// slides it away when it shows already. Returns once the slide has ended.
void Form1::Help_Mess()
{
    if (!Picture1->isHidden()) {
        Picture1_Click();
        return;
    }

    const QString& crLf = module.CrLf;
    Text2->setText(helpLines({QStringLiteral("画像をクリックした"), QStringLiteral("状態で行える"),
                              QStringLiteral("キーボード操作一覧"), QString()},
                             crLf));
    Text2->setText(Text2->text()
                   + helpLines({QStringLiteral("↑←→↓キー："), QStringLiteral("   画像の移動"), QString(),
                                QStringLiteral("PageUp/PageDown："), QStringLiteral("   画像を前へ/次へ"),
                                QString()},
                               crLf));
    Text2->setText(Text2->text()
                   + helpLines({QStringLiteral("C/V:"), QStringLiteral("   クリップボードへの"),
                                QStringLiteral("    保存/読込"), QString(), QStringLiteral("F9：終了"),
                                QStringLiteral("F12：リスト表示させる")},
                               crLf));

    const int h = Picture1->height();
    Picture1->setTop(-h);
    Picture1->show();
    // Events handled during the slide may hide the panel again (help asked
    // for once more); the slide then goes on with the hidden panel.
    for (int t = -h; t <= 0; t += SlideStep)
        slideTo(*Picture1, t);
    Picture1->setTop(0);
    module.PicCtl[1]->setFocus();
}

// Slides the help panel up out of sight and hides it.
void Form1::Picture1_Click()
{
    const int h = Picture1->height();
    Picture1->show();
    for (int t = 0; t >= -h; t -= SlideStep)
        slideTo(*Picture1, t);
    Picture1->hide();
    Picture1->setTop(0);
}
