// SPDX-License-Identifier: MIT
#include "app/form1.h"
#include "view/fitting.h"

#include <algorithm>

namespace {

constexpr int GaugeStep = 10;
constexpr int GaugeEnd = 50;

} // namespace

void Module1::View_Scroll()
{
    Form1& form = *MainForm;
    platform::ListBox* list = std::get<1>(ListCtl);

    // Under "スクロール→次へ" a push past a gauge's end steps to the
    // neighbouring file, which then shows from the matching end.
    const bool stepAtEnds = form.Check1[1]->value();
    for (std::size_t axis = 0; axis < 2; ++axis) {
        Gauge[axis] += ScrollDir[axis] * GaugeStep;
        if (Gauge[axis] < 0) {
            Gauge[axis] = 0;
            if (list->listIndex() > 0 && stepAtEnds) {
                FileStep = -1;
                Gauge[axis] = GaugeEnd;
            }
        }
        if (Gauge[axis] > GaugeEnd) {
            Gauge[axis] = GaugeEnd;
            if (list->listIndex() < list->listCount() - 1 && stepAtEnds) {
                FileStep = 1;
                Gauge[axis] = 0;
            }
        }
        ScrollDir[axis] = 0;
    }

    if (FileStep != 0) {
        FromClipboard = 0;
        const int target = std::min(std::max(list->listIndex() + FileStep, 0), list->listCount() - 1);
        // Cleared first: the list's Click handling below calls back in here.
        FileStep = 0;
        list->setListIndex(target);
        Image_Load();
    }

    platform::PictureBox* display = PicCtl[1];
    const QSize size = display->placed().size();
    display->setTop(fitting::placement(fitting::ToolbarHeight, form.scaleHeight() - fitting::ToolbarHeight,
                                       size.height(), Gauge[1]));
    display->setLeft(fitting::placement(0, form.scaleWidth(), size.width(), Gauge[0]));
}

void Form1::Form_Resize()
{
    module.Image_Load();
    module.View_Scroll();
    module.Status_Show();
}
