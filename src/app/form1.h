// SPDX-License-Identifier: MIT
#pragma once

#include "app/module1.h"
#include "platform/control_array.h"
#include "platform/controls.h"
#include "platform/drives.h"
#include "platform/file_list.h"
#include "platform/folder_watcher.h"
#include "platform/folders.h"
#include "platform/list_box.h"
#include "platform/picture_box.h"
#include "platform/window.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QSet>
#include <QTimer>
#include <thread>
#include <vector>

// The viewer's one window: a toolbar strip across the top, the info panel with
// the folder and list controls, the display surface and the help panel. Every
// control sits at its designed place; the handlers below are defined in the
// folders of the subsystems that own them.
class Form1 : public platform::Window {
    Q_OBJECT
public:
    // How start-up ends. The designed start lists the current folder at once;
    // a start on a file leaves that to listDeferred(), so that the file can be
    // on show before a large folder is listed.
    enum class Listing { AtLoad, Deferred };

    explicit Form1(platform::Services services = platform::Services::desktop(), QWidget* parent = nullptr,
                   Listing listing = Listing::AtLoad);

    // Loads the faces the window's texts are drawn in, and their fallbacks
    // for the scripts they show, on a thread of its own from its making
    // until its end, while the window is made: the window's first paint
    // then finds them loaded. Qt's font database is shared by the threads.
    class FacesLoad {
    public:
        FacesLoad();
        ~FacesLoad();
        FacesLoad(const FacesLoad&) = delete;
        FacesLoad& operator=(const FacesLoad&) = delete;

    private:
        std::thread thread_;
    };

    // The fit of the window as it starts: its designed client area, fitted
    // to the width, at one screen pixel a pixel (no screen tells another
    // before the application is made).
    static fitting::Fit startingFit();

    Module1 module;
    // The List1 index last acted on; -1 before the first choice and after
    // every rebuild of the list.
    qint32 LastListIndex = -1;

    platform::PictureBox* Picture1;
    platform::TextPanel* Text2;
    platform::Label* Label3;
    platform::Frame* Frame1;
    platform::SortedList* List2;
    platform::DropDown* Combo1;
    platform::FileList* File1;
    platform::TextBox* Text1;
    platform::ControlArray<platform::CommandButton, 6> DirectDir;
    platform::ControlArray<platform::ToggleButton, 4> Opt;
    platform::DriveSelector* Drive1;
    platform::ListBox* List1;
    platform::FolderTree* Dir1;
    platform::ControlArray<platform::Label, 2> Label1;
    platform::ControlArray<platform::PictureBox, 3> Pic;
    platform::PictureBox* Picture2;
    platform::PictureBox* Picture3;
    platform::ControlArray<platform::OptionButton, 3> Check1;
    platform::ControlArray<platform::OptionButton, 3> SizeAwase;
    platform::ControlArray<platform::Label, 2> Label2;
    // How far a long load is, below the status line; hidden otherwise.
    platform::ProgressStrip* LoadProgress;
    QMenu* Data_Menu;
    QMenu* Data_Copy_Menu;
    platform::ControlArray<QAction, 2, 1> Data_Copy;
    // Beside "こぴーなんか": "ゴミ箱へ移動", "元に戻す" and "全画面表示".
    QAction* Trash_Item;
    QAction* Undo_Item;
    QAction* FullScreen_Item;
    // A note over the picture area's lower left corner: why a file could not
    // be shown, moved to the trash or put back. The next load takes it away.
    QLabel* Notice;

    // Start-up and the window's own events.
    void Form_Load();
    // With the listing deferred: whether the list, once made, will hold the
    // file at `path`; and the file shown, as choosing its entry would show
    // it, with the list holding that entry alone until listDeferred().
    bool willList(const QString& path) const;
    void showBeforeListing(const QString& path);
    // The listing that start-up deferred, as Form_Load would have made it.
    void listDeferred();
    // The start has chosen the file it was given in its folder's list: the
    // keys that waited for the list go on.
    void startEnded();
    void Form_Resize();
    void Form_KeyDown(int KeyCode, int Shift);
    void Form_KeyUp(int KeyCode, int Shift);
    // Whether a key press waiting to be handled will load a picture.
    bool pressWaitingLoads() const;
    // The load that presses left to a later one, unless one that loads waits.
    void catchUpUnlessLoadsWait();
    // Shows how far a load is, from 0 to 1; hides it for a negative `done`.
    void showLoadProgress(double done);
    void Form_MouseDown(int Button, int Shift, float X, float Y);
    void Form_Drop(const QString& Path);

    // The file list.
    void Dir_HyoziKousin();
    void Opt_Click(int Index);
    void Combo1_Click();
    void Combo1_KeyDown(int KeyCode, int Shift);

    // Folder navigation.
    void Dir1_Change();
    void Drive1_Change();
    void Text1_KeyDown(int KeyCode, int Shift);
    void Text1_DblClick();
    void DirectDir_Click(int Index);
    // The list refresh for callers without an error path of their own (the
    // filter toggles, the sort selector): a folder that can no longer be
    // listed takes the tree's error path instead.
    void refreshShownFolder();
    // The folder watched while it is listed; tests look at it.
    platform::FolderWatcher& folderWatcher() { return *watcher_; }
    // Whether the folder reported changes that the list has yet to follow.
    bool hasChangesToFollow() const;

    // Goes to a folder, or to a file's folder and chooses the file there as a
    // click on its entry would. False when the folder can't be reached or its
    // list does not hold the file.
    bool openPath(const QString& path);

    // Pointer and options.
    void List1_Click();
    void List1_MouseDown(int Button, int Shift, float X, float Y);
    void Pic_Click(int Index);
    void Check1_Click(int Index);
    void SizeAwase_Click(int Index);
    void Data_Copy_Click(int Index);
    // The right button on the display surface pops up the menu, as on the
    // window's background.
    void Pic_MouseDown(int Index, int Button, int Shift, float X, float Y);
    // Puts the source picture on the clipboard; fails with Error.
    void copyPicture();
    // Chooses the entry of that name as a click on it would; false when the
    // list holds none.
    bool chooseEntry(const QString& name);

    // The trash. The chosen file (not the clipboard's picture) to the trash,
    // its entry out of the list at once and a file step of +1 made ready for
    // View_Scroll, so the next file shows as Page Down would show it; false,
    // with the reason noted, when the trash can't take it or nothing is
    // chosen.
    bool trashChosenFile();
    // The file trashed last put back, chosen and shown; a file of its name
    // that came meanwhile stays, and the note says so.
    void undoTrash();
    void Trash_Click();
    void Undo_Click();
    void FullScreen_Click();
    // The files trashed in this session, the last one last.
    const std::vector<platform::TrashedFile>& trashedFiles() const { return trashed_; }

    void showNotice(const QString& text);
    void clearNotice();

    // Help panel.
    void Help_Mess();
    void Picture1_Click();

private:
    void createControls();
    void setFocusOrder();
    void connectEvents();

    // Folder navigation's own steps.
    void folderFailed();
    void moveBackOrSettle(const std::function<void()>& moveBack);
    void settleOn(const QString& folder);
    bool canGoTo(const QString& folder) const;
    void goTo(const QString& folder);

    // One pass of the list refresh, which gives up once `generation` is no
    // longer the newest request.
    void refreshOnce(quint64 generation);
    // Runs the newest refresh asked for, until none is newer.
    void runRefreshes();
    // Lists File1's folder, with the times and List2's order when asked,
    // showing that it is on its way when asked, the watch of the folder's
    // entries placed first where one is given; false as soon as
    // `superseded` says a newer refresh was asked for.
    static constexpr bool ShowingProgress = true;
    bool listAside(bool withTimes, const std::function<bool()>& superseded, bool showingProgress,
                   const std::function<void()>& entriesWatch = {});
    // Puts all of File1's names, or List2's for a time order, into the
    // empty List1 in the chosen order.
    void fillList();
    // Whether a press of `KeyCode` acts on the list, so that it waits while
    // the list is on its way.
    bool keyNeedsList(int KeyCode) const;
    void letKeysForListGo();

    // Following the listed folder as other programs change it.
    void startFollowing();
    void followSoon();
    void followFolder();
    // The list follows a change of `name` that the viewer made itself, now
    // rather than when the folder reports it.
    void followNow(const QString& name);
    void followNames(const QStringList& names);
    bool takeOutEntry(qsizetype position, const platform::NameCollator& collator);
    int putInEntry(const QString& name, qint64 stamp, const platform::NameCollator& collator);
    bool relistKeepingChoice(const std::function<bool()>& superseded);
    void leaveVanishedFolder();
    bool listFollowsFolder() const;
    // The status line and "ﾌｧｲﾙ：N", as a refresh ends with them.
    void writeCountAndStatus();

    Listing listing_;
    // What the listed folder reported since the list last followed it.
    struct Changes {
        QSet<QString> names;
        bool subfolders = false;
        bool lost = false;
        bool folderGone = false;
    };
    Changes changes_;
    platform::FolderWatcher* watcher_;
    QTimer followTimer_;
    QElapsedTimer sinceFollowed_;
    bool lastGoWasBurst_ = false;
    platform::Drives drives_;
    // Bumped by every request for a list refresh, so the running one can tell
    // that a newer one came while it let events run.
    quint64 refreshGeneration_ = 0;
    bool refreshing_ = false;
    // From the start on a file, until it has chosen the file in the list.
    bool listAwaited_;
    // The listing start-up on a file begins as it loads, for listDeferred().
    std::unique_ptr<platform::ListingAside> listingBegun_;
    std::vector<platform::TrashedFile> trashed_;
};
