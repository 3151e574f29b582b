// SPDX-License-Identifier: MIT
#include "app/form1.h"

#include <cmath>

namespace {

constexpr int CellsPerGauge = 5;
constexpr int NameCellWidth = 11;
constexpr int EntriesAfterCurrent = 10;
constexpr int TickerWidth = 70;

// 5 - n black squares, then n white ones, n being the gauge in tens made
// whole to the nearest, ties to the even.
QString gaugeCells(qint32 gauge)
{
    const QString white = QStringLiteral("□□□□□□□□");
    const QString black = QStringLiteral("■■■■■■■■");
    const int whiteCount = int(std::nearbyint(gauge / 10.0));
    return (black + white.left(whiteCount)).right(CellsPerGauge);
}

// Right-aligned in four characters, wider when the number needs it: a digit
// is never dropped.
QString positionField(int number)
{
    return QString::number(number).rightJustified(4, u' ');
}

QString nameCell(const QString& name)
{
    return name.left(NameCellWidth).leftJustified(NameCellWidth, u' ');
}

QString ticker(const platform::ListBox& list)
{
    const int count = list.listCount();
    const int current = list.listIndex();
    if (count == 0)
        return QStringLiteral("  ﾌｧｲﾙが存在しません。");
    if (current == -1)
        return QStringLiteral("  ﾌｧｲﾙを選択してください。");
    QString text;
    const int last = std::min(count - 1, current + EntriesAfterCurrent);
    for (int i = current; i <= last; ++i)
        text += QStringLiteral(" > ") + nameCell(list.list(i));
    return text;
}

} // namespace

void Module1::Status_Show()
{
    Form1& form = *MainForm;
    const platform::ListBox& list = *std::get<1>(ListCtl);

    const QString hint = CrLf + QStringLiteral("矢印：移動 PageUp&&Down：前/次画像表示");
    form.Label2[0]->setCaption(QStringLiteral("X:") + gaugeCells(Gauge[0]) + QStringLiteral(" Y:")
                               + gaugeCells(Gauge[1]) + hint);

    const QString counter = FromClipboard == 1
        ? QStringLiteral("Clipboard ")
        : positionField(list.listIndex() + 1) + u'/' + positionField(list.listCount()) + u' ';
    form.Label2[1]->setCaption(counter + ticker(list).left(TickerWidth));
}
