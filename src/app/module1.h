// SPDX-License-Identifier: MIT
#pragma once

#include "picture/picture_loader.h"
#include "picture/preloader.h"
#include "picture/progress.h"
#include "picture/releaser.h"
#include "platform/frame_player.h"
#include "view/fitting.h"

#include <QImage>
#include <QString>
#include <QtGlobal>
#include <array>
#include <functional>

class Form1;
namespace platform {
class DriveSelector;
class DropDown;
class FileList;
class FolderTree;
class ListBox;
class PictureBox;
} // namespace platform

// The viewer state shared by the window's routines. One instance lives as
// long as its window; every number starts at 0, the text empty and the
// references empty until Init_Refs fills them.
class Module1 {
public:
    // Pending requests, consumed by View_Scroll. Index 0 is horizontal
    // (+1 right, -1 left), 1 vertical (+1 down, -1 up); 0 means none.
    std::array<qint32, 2> ScrollDir{};
    // Pan position per axis, 0 to 50 in steps of 10 outside View_Scroll.
    std::array<qint32, 2> Gauge{};
    // Pending move in the file list: -1 previous, +1 next, 0 none.
    qint32 FileStep = 0;
    // 1 while the picture shown comes from the clipboard, else 0.
    qint32 FromClipboard = 0;
    // -1 in keyboard mode (info panel hidden), 0 in panel mode.
    qint32 KeyMode = 0;
    QString CrLf;

    Form1* MainForm = nullptr;
    // The window's file controls, named as on the window.
    struct ListControls {
        platform::FolderTree* Dir1 = nullptr;
        platform::ListBox* List1 = nullptr;
        platform::DriveSelector* Drive1 = nullptr;
        platform::FileList* File1 = nullptr;
        bool operator==(const ListControls&) const = default;
    };
    ListControls ListCtl;
    // 0 the hidden source surface Pic(0), 1 the display surface Pic(1).
    std::array<platform::PictureBox*, 2> PicCtl{};
    // The sort-order selector; its listIndex is the order.
    platform::DropDown* SortCtl = nullptr;

    // Points the references at `window`, the window now loading.
    void Init_Refs(Form1& window);
    // Loads the current list entry (or the clipboard's picture) into the
    // source surface and draws it fitted onto the display surface. A decode
    // that takes long goes on aside while the window's events run; a newer
    // request meanwhile (another load, a page key or V waiting, another
    // entry, fit or clipboard choice) stops it, and this call then returns
    // leaving the window as that request leaves it. Callers read the state
    // afresh after it.
    void Image_Load();
    // Applies pending scroll requests and file steps, then places the display
    // surface as the gauges say.
    void View_Scroll();
    // Rewrites the gauge line and the status line.
    void Status_Show();
    // The chosen file shown anew if it has changed since it was shown, in
    // the same fit and with the same gauges; the clipboard's picture stays.
    void showChangedFile();

    // What pictures are read for, ahead or at once, under `fit`.
    static picture::Preloader::Fit readingFor(const fitting::Fit& fit);
    // The pictures read ahead for the next file step; tests look at them.
    picture::Preloader& preloads() { return preloads_; }
    // The animation on show; tests look at it.
    const platform::FramePlayer& frames() const { return frames_; }
    // While on, Image_Load leaves the picture to a later call and only notes
    // that a load is owed: key presses that the loads fell behind step at
    // once, and the last of them shows the picture.
    void deferLoads(bool on) { loadsDeferred_ = on; }
    // The load owed, if any, as a file step makes it.
    void catchUp();

private:
    // What the load under way is for; the innermost of those nested.
    struct LoadUnderWay {
        quint64 number;
        qint32 fromClipboard;
        QString path;
        fitting::Fit fit;
        // The caption before the outermost load began.
        QString captionBefore;
        // Its wait under way, if any, which a newer load stops.
        picture::Progress* waiting = nullptr;
    };
    bool superseded(const LoadUnderWay& load) const;
    // The loads' picture::Wait.
    void waitForLoad(const std::function<void()>& work);

    picture::Picture loadFile(const QString& path, const fitting::Fit& fit);
    void putInExact(const QString& path, const fitting::Fit& fit, const picture::Picture& standIn,
                    const QImage& exact);
    void drawSourceOnDisplay();
    void readNeighboursAhead(const fitting::Fit& fit);
    void waitForShownPart(const picture::Picture& picture, std::array<qint32, 2> gauges);
    void lookAheadInParts(std::array<qint32, 2> pushed);

    // Plays the frames after `first`, just drawn from the file `path`, on the
    // two surfaces.
    void playFrames(const picture::Picture& first, const QString& path);
    void showFrame(const picture::Picture& frame);

    // A page-key step opens the new file twice; the second open decodes nothing.
    picture::PictureLoader pictures_{[this](const std::function<void()>& work) { waitForLoad(work); }};
    picture::Preloader preloads_{picture::Preloader::readFile,
                                 [this](const std::function<void()>& work) { waitForLoad(work); }};
    // The animation on show, if any; every load stops it.
    platform::FramePlayer frames_;
    // The picture a load replaces is given back here.
    picture::Releaser releases_;
    // The list entry shown last, which tells the direction of travel.
    int shownIndex_ = -1;
    // The file of the picture pictures_ holds.
    QString loadedPath_;
    bool loadsDeferred_ = false;
    bool loadOwed_ = false;
    // Image_Load calls begun; and the load under way, null when none is.
    quint64 loadsBegun_ = 0;
    LoadUnderWay* loadUnderWay_ = nullptr;
};
