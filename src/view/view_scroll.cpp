// SPDX-License-Identifier: MIT
#include "app/form1.h"
#include "picture/region_cache.h"
#include "view/fitting.h"
#include "view/gauges.h"

#include <algorithm>
#include <vector>

void Module1::View_Scroll()
{
    Form1& form = *MainForm;
    platform::ListBox* list = ListCtl.List1;
    const std::array<qint32, 2> pushed = ScrollDir;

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
    lookAheadInParts(pushed);
}

// A picture too large to be decoded whole, at its own size: the parts one
// arrow key away are decoded ahead, the way it was pushed last first.
void Module1::lookAheadInParts(std::array<qint32, 2> pushed)
{
    const picture::Picture& picture = PicCtl[0]->heldPicture();
    if (!picture.isInParts() || PicCtl[1]->placed().size() != picture.size())
        return;
    const QSizeF client(MainForm->scaleWidth(), MainForm->scaleHeight());
    const QRect shown = gauges::shownPart(picture.size(), client, Gauge[0], Gauge[1]);
    std::vector<std::array<qint32, 2>> ways{{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    std::stable_partition(ways.begin(), ways.end(), [&](const auto& way) { return way == pushed; });
    QList<QRect> ahead;
    for (const auto& [across, down] : ways) {
        const qint32 horizontal = Gauge[0] + across * gauges::Step, vertical = Gauge[1] + down * gauges::Step;
        if (horizontal < 0 || horizontal > gauges::End || vertical < 0 || vertical > gauges::End)
            continue;
        const QRect part = gauges::shownPart(picture.size(), client, horizontal, vertical);
        if (part != shown && !part.isEmpty() && !ahead.contains(part))
            ahead.append(part);
    }
    picture.parts()->lookAhead(ahead);
}

void Form1::Form_Resize()
{
    module.Image_Load();
    module.View_Scroll();
    module.Status_Show();
}
