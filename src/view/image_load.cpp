// SPDX-License-Identifier: MIT
#include "app/form1.h"
#include "base/error.h"
#include "picture/picture_loader.h"
#include "picture/region_cache.h"
#include "platform/desktop.h"
#include "platform/aside.h"
#include "platform/files.h"
#include "view/fitting.h"
#include "view/gauges.h"
#include "view/load_failure.h"

#include <QScopedValueRollback>
#include <algorithm>

namespace {

// How long a load keeps the window waiting before its decode goes on aside:
// a picture decoded within it shows within the call, in the designed order
// of the routines that follow.
constexpr int QuietLoadMs = 50;

fitting::FitMode chosenFitMode(const Form1& form)
{
    if (form.SizeAwase[1]->value())
        return fitting::FitMode::Height;
    if (form.SizeAwase[0]->value())
        return fitting::FitMode::Width;
    return fitting::FitMode::Natural;
}

fitting::Fit currentFit(const Form1& form)
{
    return {QSizeF(form.scaleWidth(), form.scaleHeight()), chosenFitMode(form), form.devicePixelRatioF()};
}

// The full path of the list's chosen entry; with none chosen, the folder
// ending in "/", which is no file's path.
QString chosenPath(const Module1::ListControls& lists)
{
    return platform::joinPath(lists.Dir1->path(), lists.List1->list(lists.List1->listIndex()));
}

} // namespace

// Equal fits give equal tags.
picture::Preloader::Fit Module1::readingFor(const fitting::Fit& fit)
{
    QByteArray tag;
    for (const double number : {fit.client.width(), fit.client.height(), double(fit.mode), fit.deviceRatio})
        tag += QByteArray::number(number, 'g', 17) + ' ';
    return {[fit](QSize own) { return fitting::shownPixels(own, fit); }, tag};
}

void Module1::Image_Load()
{
    // A load under way let the events run that asked for this one.
    if (loadUnderWay_ && loadUnderWay_->waiting)
        loadUnderWay_->waiting->stop();
    const quint64 number = ++loadsBegun_;
    loadOwed_ = loadsDeferred_;
    if (loadsDeferred_)
        return;
    Form1& form = *MainForm;
    form.clearNotice();
    platform::ListBox* list = ListCtl.List1;
    const QString path = chosenPath(ListCtl);
    // The clipboard's picture does not depend on what the list holds.
    if (!FromClipboard && list->listIndex() < 0)
        return;
    if (!FromClipboard && !platform::fileExists(path)) {
        reportLoadFailure(form, path, QStringLiteral("not an existing regular file"));
        return;
    }
    LoadUnderWay load{number, FromClipboard, path, currentFit(form),
                      loadUnderWay_ ? loadUnderWay_->captionBefore : form.caption()};
    const QScopedValueRollback<LoadUnderWay*> underWay(loadUnderWay_, &load);
    // Held to the end, so that it is given back off the window's thread.
    picture::Picture replaced = PicCtl[0]->heldPicture();
    try {
        platform::PictureBox* source = PicCtl[0];
        platform::PictureBox* display = PicCtl[1];
        form.setCaption(QStringLiteral("画像読み込み中です"));
        const fitting::Fit& fit = load.fit;
        const auto clearSource = [this, source] {
            frames_.stop();
            source->moveTo(0, 0, 0, 0);
            source->cls();
        };
        // The animation stops and the source is cleared once the picture is
        // had, or has failed: a load that a newer one supersedes leaves them
        // as they were.
        picture::Picture picture;
        try {
            picture = FromClipboard
                ? picture::Picture(platform::clipboardPicture([this](const auto& work) { waitForLoad(work); }))
                : loadFile(path, fit);
            if (picture.isInParts() && fit.mode == fitting::FitMode::Natural)
                waitForShownPart(picture, form.Check1[0]->value() ? std::array<qint32, 2>{} : Gauge);
        } catch (const platform::Error&) {
            clearSource();
            throw;
        }
        clearSource();
        source->setPicture(picture);
        const std::array<qint32, 2> gauges = Gauge;
        if (form.Check1[0]->value())
            Gauge = {0, 0};
        const platform::PictureBox::Shown shown = display->shown();
        display->cls();
        const QSizeF fitted = fitting::fittedSize(source->placed().size(), fit.client, fit.mode);
        display->setWidth(fitted.width());
        display->setHeight(fitted.height());
        try {
            drawSourceOnDisplay();
        } catch (const platform::Error&) {
            // Out of memory for the new picture: the old one stays as it was.
            display->restore(shown);
            Gauge = gauges;
            throw;
        }
        if (!FromClipboard)
            readNeighboursAhead(fit);
        playFrames(picture, path);
    } catch (const picture::Cancelled&) {
        // A newer request has left the window as it wants it.
    } catch (const platform::Error& failure) {
        reportLoadFailure(form, FromClipboard ? QString() : path, failure.message());
    }
    releases_.release(std::move(replaced));
    form.setCaption(load.captionBefore);
}

// A load is superseded by any newer one, by a press waiting that will load,
// and by a change of what it was for.
bool Module1::superseded(const LoadUnderWay& load) const
{
    return load.number != loadsBegun_ || MainForm->pressWaitingLoads() || FromClipboard != load.fromClipboard
        || (!FromClipboard && chosenPath(ListCtl) != load.path) || currentFit(*MainForm) != load.fit;
}

// Decodes past a moment go on aside, the window's events running, and show
// how far they are; a load that a newer request supersedes stops there.
void Module1::waitForLoad(const std::function<void()>& work)
{
    LoadUnderWay* load = loadUnderWay_;
    if (!load) {
        work();
        return;
    }
    picture::Progress progress;
    const QScopedValueRollback<picture::Progress*> waiting(load->waiting, &progress);
    Form1& form = *MainForm;
    platform::runAside(work, progress,
                       {QuietLoadMs, [this, load] { return superseded(*load); },
                        [&form](double done) { form.showLoadProgress(done); }});
}

void Module1::showChangedFile()
{
    if (FromClipboard || ListCtl.List1->listIndex() < 0 || pictures_.holds(chosenPath(ListCtl)))
        return;
    const std::array<qint32, 2> gauges = Gauge;
    Image_Load();
    Gauge = gauges;
    View_Scroll();
    Status_Show();
}

void Module1::drawSourceOnDisplay()
{
    platform::PictureBox* source = PicCtl[0];
    platform::PictureBox* display = PicCtl[1];
    platform::StretchBlt(display, 0, 0, display->placed().width(), display->placed().height(), source, 0, 0,
                         source->placed().width(), source->placed().height(), platform::SRCCOPY);
}

// Knowing the size it will be shown at lets the loader decode a large picture
// at that size; the full picture waits until it is needed. A picture read
// ahead serves only while its file is unchanged, which the loader checks
// again. What stands in for the exact pixels shows at once (the picture on
// show, scaled from what is decoded of it, or a preview its file holds), and
// the exact pixels follow from a worker.
picture::Picture Module1::loadFile(const QString& path, const fitting::Fit& fit)
{
    const auto shownSize = [&](QSize own) { return fitting::shownPixels(own, fit); };
    if (!pictures_.holds(path)) {
        picture::LoadedPicture taken = preloads_.take(path, readingFor(fit));
        // The picture left serves a step back to it.
        if (!loadedPath_.isEmpty() && loadedPath_ != path)
            preloads_.keep(loadedPath_, readingFor(fit), pictures_.lastRead());
        loadedPath_ = path;
        pictures_.keep(std::move(taken));
        pictures_.load(path, shownSize);
    }
    picture::PictureLoader::Refit refit = pictures_.refit(shownSize);
    if (refit.exact) {
        preloads_.decodeSoon(std::move(refit.exact), [this, path, fit, standIn = refit.picture](const QImage& exact) {
            putInExact(path, fit, standIn, exact);
        });
    }
    return refit.picture;
}

// Only into the picture still on show, at the size it is still shown at; the
// geometry is already what it should be, so only the pixels change.
void Module1::putInExact(const QString& path, const fitting::Fit& fit, const picture::Picture& standIn,
                         const QImage& exact)
{
    if (FromClipboard || loadOwed_ || loadUnderWay_ || currentFit(*MainForm) != fit || chosenPath(ListCtl) != path)
        return;
    const std::optional<picture::Picture> refined = pictures_.refine(standIn, exact);
    if (!refined)
        return;
    platform::PictureBox* display = PicCtl[1];
    const platform::PictureBox::Shown shown = display->shown();
    PicCtl[0]->setPicture(*refined);
    display->cls();
    try {
        drawSourceOnDisplay();
    } catch (const platform::Error&) {
        // The stand-in stays.
        display->restore(shown);
    }
}

// A picture too large to be decoded whole shows at its own size once the part
// of it the gauges will put on screen is decoded, as any other picture shows
// once it is decoded; the rest comes as it is panned to.
void Module1::waitForShownPart(const picture::Picture& picture, std::array<qint32, 2> gauges)
{
    const QRect part = gauges::shownPart(picture.size(), QSizeF(MainForm->scaleWidth(), MainForm->scaleHeight()),
                                         gauges[0], gauges[1]);
    picture::RegionCache* parts = picture.parts();
    waitForLoad([&] { parts->waitFor(part); });
}

// The files the next steps the way the list was last travelled would open,
// and the one a step back would, beside the picture on show.
void Module1::readNeighboursAhead(const fitting::Fit& fit)
{
    const platform::ListBox* list = ListCtl.List1;
    const int index = list->listIndex();
    const int travel = index < shownIndex_ ? -1 : 1;
    const QString folder = ListCtl.Dir1->path();
    const auto pathsFrom = [&](int first, int step, qsizetype most) {
        QStringList paths;
        for (int i = first; i >= 0 && i < list->listCount() && paths.size() < most; i += step)
            paths.append(platform::joinPath(folder, list->list(i)));
        return paths;
    };
    shownIndex_ = index;
    preloads_.readAhead(
        pathsFrom(index + travel, travel, picture::Preloader::MostAhead + picture::Preloader::WarmedBeyond),
        pathsFrom(index - travel, -travel, 1), readingFor(fit), pictures_.lastRead());
}

void Module1::catchUp()
{
    if (!loadOwed_)
        return;
    Image_Load();
    View_Scroll();
    Status_Show();
}

void Form1::showLoadProgress(double done)
{
    if (done < 0) {
        LoadProgress->hide();
        return;
    }
    LoadProgress->setDone(done);
    LoadProgress->show();
}
