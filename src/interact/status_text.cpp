// SPDX-License-Identifier: MIT
#include "interact/status_text.h"

#include "view/gauges.h"

#include <algorithm>
#include <cmath>

namespace status_text {

namespace {

constexpr int CellsPerGauge = gauges::End / gauges::Step;
constexpr int NameCellWidth = 11;
constexpr int EntriesAfterCurrent = 10;
constexpr int TickerWidth = 70;

QString positionField(int number)
{
    return QString::number(number).rightJustified(4, u' ');
}

QString nameCell(const QString& name)
{
    // Cut, then padded, so each name takes exactly eleven UTF-16 units.
    return name.left(NameCellWidth).leftJustified(NameCellWidth, u' ');
}

} // namespace

QString gaugeCells(qint32 gauge)
{
    const QString white = QStringLiteral("□□□□□□□□");
    const QString black = QStringLiteral("■■■■■■■■");
    const int whiteCount = int(std::nearbyint(gauge / double(gauges::Step)));
    // Keeping the right end lets each white cell push out a black one: two steps give ■■■□□.
    return (black + white.left(whiteCount)).right(CellsPerGauge);
}

QString counter(bool fromClipboard, int current, int count)
{
    if (fromClipboard)
        return QStringLiteral("Clipboard ");
    // The index counts from zero, so no selection (-1) shows as 0.
    return positionField(current + 1) + u'/' + positionField(count) + u' ';
}

QString ticker(int count, int current, const std::function<QString(int)>& nameAt)
{
    if (count == 0)
        return QStringLiteral("  ﾌｧｲﾙが存在しません。");
    if (current == -1)
        return QStringLiteral("  ﾌｧｲﾙを選択してください。");
    QString text;
    // Near the end fewer follow: with count 8 and current 5, entries 5 to 7.
    const int last = std::min(count - 1, current + EntriesAfterCurrent);
    for (int i = current; i <= last; ++i)
        text += QStringLiteral(" > ") + nameCell(nameAt(i));
    // An entry takes 3 + 11 = 14 characters, so the cut keeps five whole entries and drops the
    // rest.
    return text.left(TickerWidth);
}

} // namespace status_text
