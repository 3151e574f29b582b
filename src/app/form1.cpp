// SPDX-License-Identifier: MIT
#include "app/form1.h"

#include "base/error.h"
#include "picture/picture_loader.h"
#include "platform/guard.h"
#include "platform/keys.h"
#include "view/fitting.h"

#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QIcon>
#include <system_error>

namespace {

using namespace platform;

// startingFit() hands out the same two numbers the constructor resizes to, so a fit worked out
// before the window exists matches the window as it first stands.
constexpr int ClientWidth = 637;
constexpr int ClientHeight = 499;

// The designed fonts, on the faces that stand in for them here; once, before
// any thread reads them.
void substituteDesignedFonts()
{
    // A static local is initialised once even when threads race for it, so both FacesLoad and the
    // constructor can call this, whichever comes first.
    static const bool substituted = [] {
        QFont::insertSubstitution(QStringLiteral("ＭＳ ゴシック"), QStringLiteral("IPAGothic"));
        QFont::insertSubstitution(QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"));
        return true;
    }();
    Q_UNUSED(substituted);
}

// One of the window's own pictures, decoded by the picture engine, so that
// Qt's image readers and the plugins they load wait until a picture needs
// them; null where it can't be had, as Qt's reading of it gave.
QImage ownPicture(const QString& name)
{
    // The resources must be registered by now, which is why the constructor runs Q_INIT_RESOURCE
    // before it asks for its icon.
    QFile file(QStringLiteral(":/rukanta/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    try {
        return picture::decodePicture(file.readAll(), name);
    } catch (const Error&) {
        // Bytes that fail to decode end like a file that won't open, with a null image; an
        // exception of another type still goes up to the caller.
        return QImage();
    }
}

// 9 points at the designed 96 dots per inch.
QFont designedFont(const QString& family, bool bold)
{
    // 9 points are 9 × 96 / 72 = 12 pixels. The size is set in pixels because the controls are
    // placed in pixels too, and a screen of another density must not make the text outgrow them.
    QFont font(family);
    font.setPixelSize(12);
    font.setBold(bold);
    return font;
}

// Places a child in its parent's inner area, inside any border the parent has.
template <class W>
W* place(W* widget, const QString& name, int left, int top, int width, int height)
{
    // The border is read from the parent at this moment, so a parent must have its border set
    // before its children are placed. With a border of 2, a child designed at (0, 32) lands at (2,
    // 34), its size unchanged; under a parent that is no PictureBox nothing is added.
    int border = 0;
    if (auto* box = qobject_cast<PictureBox*>(widget->parentWidget()))
        border = box->borderWidth();
    widget->setObjectName(name);
    widget->setGeometry(left + border, top + border, width, height);
    return widget;
}

// The accessible name is taken from displayedCaption() because the raw text can carry a mnemonic
// mark, as "ヘルプ(&H)" does.
template <class W>
W* withText(W* widget, const QString& text)
{
    widget->setText(text);
    widget->setAccessibleName(displayedCaption(text));
    return widget;
}

// A label's accessible name is left unset, so that it follows the text and a
// screen reader hears each new caption; `role` says what the label is.
Label* labelWith(Label* label, const QString& caption, const QString& role)
{
    label->setCaption(caption);
    label->setAccessibleDescription(role);
    return label;
}

// Common set-up of Pic(0) and Pic(1). A null picture is passed on as it is, so a start picture
// that can't be had doesn't stop the window from being made.
PictureBox* surface(PictureBox* box, const QImage& picture)
{
    box->setBackColor(box->palette().color(QPalette::Base));
    box->setAutoSize(true);
    box->setPicture(picture);
    return box;
}

} // namespace

Form1::FacesLoad::FacesLoad()
{
    substituteDesignedFonts();
    // These must stay the fonts the window uses, the plain one of the whole form and the bold one
    // of the gauge labels; another face or weight here would warm up something never drawn.
    const QList<QFont> fonts{designedFont(QStringLiteral("ＭＳ Ｐゴシック"), false),
                             designedFont(QStringLiteral("ＭＳ ゴシック"), true)};
    try {
        // The list is captured by value, so the thread works on its own copy after the constructor
        // has returned.
        thread_ = std::thread([fonts] {
            // Measuring makes Qt load the face and the fallbacks for each script in the sample,
            // which mixes Latin, kanji and full and half width kana; the width itself is thrown
            // away.
            for (const QFont& font : fonts)
                QFontMetrics(font).horizontalAdvance(QStringLiteral("ルカンタ Ver2.0 ﾌｧｲﾙ：0 画像のみ"));
        });
    } catch (const std::system_error&) {
        // No thread to be had: the first paint loads them.
    }
}

// A std::thread destroyed while joinable ends the program, hence the join; where no thread could
// be started there is nothing to wait for. In main() this object is declared after the
// application, so the thread is done before the application goes.
Form1::FacesLoad::~FacesLoad()
{
    if (thread_.joinable())
        thread_.join();
}

// Has to agree with how the constructor leaves the window: its first size, and SizeAwase(0), the
// fit to the width, checked.
fitting::Fit Form1::startingFit()
{
    return {QSizeF(ClientWidth, ClientHeight), fitting::FitMode::Width, 1};
}

// The services are moved into the base class, so drives_ takes its volumes from this->services()
// and not from the emptied parameter. listAwaited_ starts true for a deferred listing alone, and
// holds back the keys that need the list until startEnded() clears it.
Form1::Form1(Services services, QWidget* parent, Listing listing)
    : Window(std::move(services), parent), listing_(listing), watcher_(new FolderWatcher(this)),
      drives_(this->services().volumes), listAwaited_(listing == Listing::Deferred)
{
    Q_INIT_RESOURCE(resources);
    substituteDesignedFonts();
    // Set before the children are made, which inherit it from the window; the gauge labels then
    // override it.
    setFont(designedFont(QStringLiteral("ＭＳ Ｐゴシック"), false));
    setCaption(QStringLiteral("ルカンタ Ver2.0"));
    setWindowIcon(QIcon(QPixmap::fromImage(ownPicture(QStringLiteral("icon.png")))));
    setObjectName(QStringLiteral("Form1"));
    setAccessibleName(QStringLiteral("ルカンタ Ver2.0"));
    resize(ClientWidth, ClientHeight);
    // The order matters: connectEvents() uses the controls made here, and what createControls()
    // checks or fills in reaches no handler, as none is connected yet.
    createControls();
    connectEvents();
    // F9 ends the program at once, whatever waits to be handled.
    takeAtOnce(vk::F9);
    startFollowing();
    // Comes after the connections because Form_Load() lists the folder by choosing the first sort
    // order, which reaches Combo1_Click() through its signal.
    guard([this] { Form_Load(); });
}

// The members are plain pointers without a starting value, so none may be read before its line
// here has run. Each object gets a parent, which deletes it.
void Form1::createControls()
{
    // Decoded once for both surfaces; copies of a QImage share their pixels.
    const QImage start = ownPicture(QStringLiteral("start.jpg"));

    // Children of the window, created back to front: the last one created is
    // in front.
    Pic.set(1, surface(place(new PictureBox(this), "Pic(1)", 0, 40, 160, 160), start));
    Pic[1]->setAccessibleName(QStringLiteral("画像"));
    Pic.set(0, surface(place(new PictureBox(this), "Pic(0)", 16, 248, 160, 160), start));
    Pic[0]->hide();
    // In front of the picture alone, so the panels cover it as they cover the picture.
    Notice = new QLabel(this);
    // A press on it is one on what lies beneath.
    Notice->setAttribute(Qt::WA_TransparentForMouseEvents);
    Notice->setObjectName(QStringLiteral("Notice"));
    // The colour has its alpha first: c0 is 192 of 255, a black about three quarters opaque.
    Notice->setStyleSheet(QStringLiteral("background: #c0000000; color: white; padding: 3px 6px;"));
    Notice->setAccessibleDescription(QStringLiteral("お知らせ"));
    Notice->hide();

    Picture2 = place(new PictureBox(this), "Picture2", 0, 0, 633, fitting::ToolbarHeight);
    // Set before the toolbar's children are placed, since place() adds the border to their
    // positions.
    Picture2->setBorder(true);
    Picture2->setAccessibleName(QStringLiteral("ツールバー"));
    const QFont gaugeFont = designedFont(QStringLiteral("ＭＳ ゴシック"), true);
    Label2.set(1, labelWith(place(new Label(Picture2), "Label2(1)", 0, 32, 503, 12),
                            QStringLiteral("ﾌｧｲﾙ移動"), QStringLiteral("状態")));
    Label2.set(0, labelWith(place(new Label(Picture2), "Label2(0)", 240, 0, 263, 28),
                            QStringLiteral("横幅縦幅のゲージ\\n操作　　　　　　　"),
                            QStringLiteral("ゲージ")));
    for (Label* label : Label2)
        label->setFont(gaugeFont);
    // Under the status line, clear of every text of the toolbar.
    LoadProgress = place(new ProgressStrip(Picture2), "LoadProgress", 0, 47, 503, 3);
    // The status line ends at 32 + 12 = 44 and the strip covers 47 to 50; it is 503 wide, so it
    // stops short of Picture3 at 504.
    LoadProgress->setAccessibleName(QStringLiteral("読み込み"));
    LoadProgress->hide();
    SizeAwase.set(0, withText(place(new OptionButton(Picture2), "SizeAwase(0)", 0, 0, 73, 17), "横合わせ"));
    SizeAwase.set(1, withText(place(new OptionButton(Picture2), "SizeAwase(1)", 72, 0, 73, 17), "縦合わせ"));
    SizeAwase.set(2, withText(place(new OptionButton(Picture2), "SizeAwase(2)", 144, 0, 73, 17), "等倍"));
    SizeAwase[0]->setChecked(true);
    // A parent of their own sets the Check1 options apart from the SizeAwase ones, so each group
    // has its own choice; both start with their first option.
    Picture3 = place(new PictureBox(Picture2), "Picture3", 504, 0, 121, 49);
    Picture3->setBackColor(Picture3->palette().color(QPalette::Button));
    Picture3->setFocusPolicy(Qt::StrongFocus);
    Picture3->setAccessibleName(QStringLiteral("位置"));
    Check1.set(0, withText(place(new OptionButton(Picture3), "Check1(0)", 8, 0, 105, 17), "更新時位置ﾘｾｯﾄ"));
    Check1.set(1, withText(place(new OptionButton(Picture3), "Check1(1)", 8, 16, 105, 17), "スクロール→次へ"));
    Check1.set(2, withText(place(new OptionButton(Picture3), "Check1(2)", 8, 32, 105, 17), "位置ﾘｾｯﾄしない"));
    Check1[0]->setChecked(true);

    Pic.set(2, place(new PictureBox(this), "Pic(2)", 16, 296, 65, 33));
    Pic[2]->setBackColor(Pic[2]->palette().color(QPalette::Base));
    Pic[2]->setAutoSize(true);
    Pic[2]->hide();

    Frame1 = place(new Frame(this), "Frame1", 184, 56, 441, 305);
    Frame1->setCaption(QStringLiteral("情報"));
    // Named by its caption, which the list's count replaces.
    Frame1->setAccessibleDescription(QStringLiteral("情報"));
    Label1.set(0, labelWith(place(new Label(Frame1), "Label1(0)", 8, 48, 41, 17), "表示：", {}));
    Label1.set(1, labelWith(place(new Label(Frame1), "Label1(1)", 8, 72, 41, 17), "短縮：", {}));
    // Its subfolders come with the list's read of the folder, aside.
    Dir1 = place(new FolderTree(drives_, Frame1, FolderTree::Subfolders::Given), "Dir1", 8, 120, 193, 174);
    Dir1->setAccessibleName(QStringLiteral("フォルダ"));
    List1 = place(new ListBox(Frame1), "List1", 208, 96, 217, 196);
    List1->setAccessibleName(QStringLiteral("ファイル一覧"));
    Drive1 = place(new DriveSelector(drives_, Frame1), "Drive1", 8, 96, 193, 20);
    Drive1->setAccessibleName(QStringLiteral("ドライブ"));
    // From left to right the toggles stand as 0, 2, 1, 3, at 48, 144, 240 and 336. Opt_Click()
    // gets the index and not the place, so the numbers must not be put in screen order.
    Opt.set(0, withText(place(new ToggleButton(Frame1), "Opt(0)", 48, 48, 89, 17), "読み込み専用"));
    Opt.set(1, withText(place(new ToggleButton(Frame1), "Opt(1)", 240, 48, 89, 17), "隠しﾌｧｲﾙ"));
    DirectDir.set(0, withText(place(new CommandButton(Frame1), "DirectDir(0)", 48, 72, 89, 17), "ﾏｲ ﾄﾞｷｭﾒﾝﾄ"));
    DirectDir.set(1, withText(place(new CommandButton(Frame1), "DirectDir(1)", 144, 72, 89, 17), "ﾃﾞｽｸﾄｯﾌﾟ"));
    DirectDir.set(2, withText(place(new CommandButton(Frame1), "DirectDir(2)", 240, 72, 89, 17), "ﾏｲ ﾋﾟｸﾁｬ"));
    DirectDir.set(3, withText(place(new CommandButton(Frame1), "DirectDir(3)", 336, 72, 41, 17), "保存"));
    DirectDir.set(4, withText(place(new CommandButton(Frame1), "DirectDir(4)", 384, 72, 41, 17), "呼出"));
    Opt.set(2, withText(place(new ToggleButton(Frame1), "Opt(2)", 144, 48, 89, 17), "ｼｽﾃﾑﾌｧｲﾙ"));
    Opt.set(3, withText(place(new ToggleButton(Frame1), "Opt(3)", 336, 48, 89, 17), "画像のみ"));
    // No handler hears these two; Form_Load() calls Opt_Click() for all four toggles afterwards.
    Opt[0]->setChecked(true);
    Opt[3]->setChecked(true);
    DirectDir.set(5, withText(place(new CommandButton(Frame1), "DirectDir(5)", 352, 0, 73, 17), "ヘルプ(&H)"));
    Text1 = place(new TextBox(Frame1), "Text1", 8, 24, 417, 18);
    Text1->setText(QStringLiteral("Text1"));
    Text1->setAccessibleName(QStringLiteral("パス"));
    File1 = new FileList(Frame1);
    File1->setObjectName(QStringLiteral("File1"));
    // Dir1 has to exist by now. Both start on one folder, and willList() and the deferred listing
    // go by File1's path.
    File1->setPath(Dir1->path());
    Combo1 = place(new DropDown(Frame1), "Combo1", 184, 0, 161, 20);
    Combo1->setAccessibleName(QStringLiteral("並び順"));
    List2 = new SortedList(Frame1);
    List2->setObjectName(QStringLiteral("List2"));

    // The last panel made on the window, so that it lies over the others when shown.
    Picture1 = place(new PictureBox(this), "Picture1", 0, 208, 633, 449);
    Picture1->setBorder(true);
    Picture1->setBackColor(Qt::black);
    Picture1->setPicture(ownPicture(QStringLiteral("help.jpg")));
    Picture1->setAccessibleName(QStringLiteral("ヘルプ"));
    Label3 = labelWith(place(new Label(Picture1), "Label3", 184, 424, 267, 12),
                       QStringLiteral("このヘルプは、適当な場所をクリックすると閉じます。"), {});
    Label3->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label3->setStyleSheet(QStringLiteral("color: white;"));
    Text2 = place(new TextPanel(Picture1), "Text2", 488, 16, 137, 385);
    Text2->setAccessibleName(QStringLiteral("ヘルプの本文"));
    Picture1->hide();

    Data_Menu = new QMenu(QStringLiteral("機能"), this);
    Data_Menu->setObjectName(QStringLiteral("Data_Menu(0)"));
    Data_Copy_Menu = Data_Menu->addMenu(QStringLiteral("こぴーなんか"));
    Data_Copy_Menu->setObjectName(QStringLiteral("Data_Copy_Menu(0)"));
    // This array counts from 1, as its declaration says, so its loop in connectEvents() runs from
    // 1 to 2.
    Data_Copy.set(1, Data_Copy_Menu->addAction(QStringLiteral("ファイル名コピー")));
    Data_Copy.set(2, Data_Copy_Menu->addAction(QStringLiteral("画像コピー")));
    Data_Copy[1]->setObjectName(QStringLiteral("Data_Copy(1)"));
    Data_Copy[2]->setObjectName(QStringLiteral("Data_Copy(2)"));
    Trash_Item = Data_Menu->addAction(QStringLiteral("ゴミ箱へ移動"));
    Trash_Item->setObjectName(QStringLiteral("Trash_Item"));
    Undo_Item = Data_Menu->addAction(QStringLiteral("元に戻す"));
    Undo_Item->setObjectName(QStringLiteral("Undo_Item"));
    FullScreen_Item = Data_Menu->addAction(QStringLiteral("全画面表示"));
    FullScreen_Item->setObjectName(QStringLiteral("FullScreen_Item"));

    setFocusOrder();
    // The window isn't shown yet; Qt remembers the choice and gives Dir1 the focus once the window
    // becomes active.
    Dir1->setFocus();
}

// The order in which Tab visits the controls; those that can't take the
// focus (labels, the frame, hidden working objects) are left out.
void Form1::setFocusOrder()
{
    const QList<QWidget*> order = {
        Pic[0], Dir1, List1, Drive1, Text1, Opt[0], Opt[1], DirectDir[0], DirectDir[1],
        DirectDir[2], DirectDir[3], DirectDir[4], Picture2, SizeAwase[0], SizeAwase[1],
        SizeAwase[2], Opt[2], Opt[3], Pic[1], Pic[2], DirectDir[5], Picture1, Text2, Picture3,
        Check1[1], Check1[0], Check1[2], Combo1,
    };
    // Each call links one widget to the one before it, so the pairs must be made from front to
    // back. The loop starts at 1 because the first widget has none before it.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void Form1::connectEvents()
{
    // A direct connection runs the handler inside the emitting call, so whoever causes a signal
    // finds it handled when the call returns, instead of queued for later.
    const auto direct = Qt::DirectConnection;
    connect(this, &Window::resized, this, &Form1::Form_Resize, direct);
    connect(this, &Window::keyDown, this, &Form1::Form_KeyDown, direct);
    connect(this, &Window::keyUp, this, &Form1::Form_KeyUp, direct);
    connect(this, &Window::mouseDown, this, &Form1::Form_MouseDown, direct);
    connect(this, &Window::fileDropped, this, &Form1::Form_Drop, direct);
    // Asked anew for each key: one that needs the list waits during a refresh or until a start on
    // a file has chosen its entry, while other keys go through.
    setKeysWaiting([this](int code) { return (refreshing_ || listAwaited_) && keyNeedsList(code); });
    connect(Picture1, &PictureBox::click, this, &Form1::Picture1_Click, direct);
    connect(Combo1, &DropDown::click, this, &Form1::Combo1_Click, direct);
    connect(Combo1, &DropDown::keyDown, this, &Form1::Combo1_KeyDown, direct);
    connect(Text1, &TextBox::keyDown, this, &Form1::Text1_KeyDown, direct);
    connect(Text1, &TextBox::dblClick, this, &Form1::Text1_DblClick, direct);
    connect(Drive1, &DriveSelector::change, this, &Form1::Drive1_Change, direct);
    connect(Dir1, &FolderTree::change, this, &Form1::Dir1_Change, direct);
    connect(List1, &ListBox::click, this, &Form1::List1_Click, direct);
    connect(List1, &ListBox::mouseDown, this, &Form1::List1_MouseDown, direct);
    // The index is captured by value, as the loop variable is gone when a click comes. The bounds
    // of these loops repeat the array sizes in the class and must change with them.
    for (int i = 0; i < 6; ++i)
        connect(DirectDir[i], &CommandButton::click, this, [this, i] { DirectDir_Click(i); }, direct);
    for (int i = 0; i < 4; ++i)
        connect(Opt[i], &ToggleButton::click, this, [this, i] { Opt_Click(i); }, direct);
    for (int i = 0; i < 3; ++i) {
        connect(Pic[i], &PictureBox::click, this, [this, i] { Pic_Click(i); }, direct);
        connect(Check1[i], &OptionButton::click, this, [this, i] { Check1_Click(i); }, direct);
        connect(SizeAwase[i], &OptionButton::click, this, [this, i] { SizeAwase_Click(i); }, direct);
    }
    for (int i = 1; i <= 2; ++i) {
        // The menu actions are Qt's own objects, and Qt's event handling can't carry an exception,
        // so guard() stands around each of their handlers.
        connect(Data_Copy[i], &QAction::triggered, this,
                [this, i] { guard([&] { Data_Copy_Click(i); }); }, direct);
    }
    connect(
        Pic[1], &PictureBox::mouseDown, this,
        [this](int button, int shift, float x, float y) { Pic_MouseDown(1, button, shift, x, y); }, direct);
    connect(
        Trash_Item, &QAction::triggered, this, [this] { guard([this] { Trash_Click(); }); }, direct);
    connect(
        Undo_Item, &QAction::triggered, this, [this] { guard([this] { Undo_Click(); }); }, direct);
    connect(
        FullScreen_Item, &QAction::triggered, this, [this] { guard([this] { FullScreen_Click(); }); }, direct);
    // Passed as a function so that the current KeyMode counts, not the one at start-up.
    setWheelSteps([this] { return module.KeyMode != 0; });
}

void Form1::showNotice(const QString& text)
{
    Notice->setText(text);
    // Sized before it is moved, because the position depends on the new height: in a client area
    // 499 high, a note 22 high goes to 477 and ends at the lower edge.
    Notice->adjustSize();
    Notice->move(0, scaleHeight() - Notice->height());
    Notice->show();
}

void Form1::clearNotice()
{
    Notice->hide();
}
