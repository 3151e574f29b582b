// SPDX-License-Identifier: MIT
#include "app/form1.h"
#include "interact/status_text.h"

// Refreshes two labels of the main form from the gauges and the file list. The first label gets
// both gauges' bars with the key hint on a line below, the second the counter followed at once by
// the ticker.
void Module1::Status_Show()
{
    Form1& form = *MainForm;
    const platform::ListBox& list = *ListCtl.List1;

    const QString hint = CrLf + QStringLiteral("矢印：移動 PageUp&&Down：前/次画像表示");
    form.Label2[0]->setCaption(QStringLiteral("X:") + status_text::gaugeCells(Gauge[0]) + QStringLiteral(" Y:")
                               + status_text::gaugeCells(Gauge[1]) + hint);

    const QString counter = status_text::counter(FromClipboard == 1, list.listIndex(), list.listCount());
    const QString ticker = status_text::ticker(list.listCount(), list.listIndex(),
                                               [&list](int index) { return list.list(index); });
    form.Label2[1]->setCaption(counter + ticker);
}
