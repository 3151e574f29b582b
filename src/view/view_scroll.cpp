// SPDX-License-Identifier: MIT
#include "app/form1.h"
#include "view/fitting.h"
#include "view/gauges.h"

#include <algorithm>

void Module1::View_Scroll()
{
    Form1& form = *MainForm;
    platform::ListBox* list = ListCtl.List1;

    // Under "スクロール→次へ" a push past a gauge's end steps to the
    // neighbouring file, which then shows from the matching end.
    const bool stepAtEnds = form.Check1[1]->value();
    const bool canStepBack = stepAtEnds && list->listIndex() > 0;
    const bool canStepOn = stepAtEnds && list->listIndex() < list->listCount() - 1;
    for (std::size_t axis = 0; axis < 2; ++axis) {
        const gauges::Push push = gauges::pushed(Gauge[axis], ScrollDir[axis], canStepBack, canStepOn);
        Gauge[axis] = push.gauge;
        if (push.fileStep != 0)
            FileStep = push.fileStep;
        ScrollDir[axis] = 0;
    }

    if (FileStep != 0) {
        FromClipboard = 0;
        // When the chosen entry's file went, the step goes on from where it stood.
        const int vacated = list->listIndex() < 0 ? list->vacatedIndex() : -1;
        const int from = vacated >= 0 ? vacated - (FileStep > 0 ? 1 : 0) : list->listIndex();
        const int target = std::min(std::max(from + FileStep, 0), list->listCount() - 1);
        // Cleared first: the list's Click handling below calls back in here.
        FileStep = 0;
        list->setListIndex(target);
        Image_Load();
    }

    platform::PictureBox* display = PicCtl[1];
    const QSize size = display->placed().size();
    display->setTop(gauges::placement(fitting::ToolbarHeight, form.scaleHeight() - fitting::ToolbarHeight,
                                      size.height(), Gauge[1]));
    display->setLeft(gauges::placement(0, form.scaleWidth(), size.width(), Gauge[0]));
}

void Form1::Form_Resize()
{
    module.Image_Load();
    module.View_Scroll();
    module.Status_Show();
}
