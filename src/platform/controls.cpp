// SPDX-License-Identifier: MIT
#include "platform/controls.h"

#include "base/error.h"
#include "platform/guard.h"
#include "platform/keys.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QShortcutEvent>
#include <algorithm>

namespace platform {

// Scans once from left to right, so in a run of "&" each pair gives one and an odd last one is
// dropped: "A&&B &C" becomes "A&B C", and "&&&" becomes "&".
QString displayedCaption(const QString& caption)
{
    QString shown;
    shown.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        const QChar c = caption[i];
        if (c == u'&') {
            if (i + 1 < caption.size() && caption[i + 1] == u'&') {
                shown += u'&';
                ++i;
            }
            continue;
        }
        // Only the CR of a CR LF pair is dropped, its LF being added in the next round; a CR on
        // its own stays.
        if (c == u'\r' && i + 1 < caption.size() && caption[i + 1] == u'\n')
            continue;
        shown += c;
    }
    return shown;
}

Label::Label(QWidget* parent) : QLabel(parent)
{
    // Left to itself, QLabel guesses the format, and a caption that looks like HTML would show as
    // rich text.
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void Label::setCaption(const QString& caption)
{
    caption_ = caption;
    setText(displayedCaption(caption));
}

void Label::mousePressEvent(QMouseEvent* event)
{
    // Accepted, the press ends here; an ignored one would go on to the parent widget.
    event->accept();
}

// Opaque, as a panel in front of the picture must be.
Frame::Frame(QWidget* parent) : QGroupBox(parent)
{
    setAutoFillBackground(true);
}

void Frame::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

CommandButton::CommandButton(QWidget* parent) : QPushButton(parent)
{
    connect(this, &QPushButton::clicked, this, [this] { guard([this] { emit click(); }); },
            Qt::DirectConnection);
}

// The access key presses the button at once, inside the key's handling, as a
// click does; Qt's own press would come a moment later from a timer.
bool CommandButton::event(QEvent* event)
{
    if (event->type() == QEvent::Shortcut) {
        const auto* shortcutEvent = static_cast<QShortcutEvent*>(event);
        if (shortcutEvent->key() == shortcut() && !shortcutEvent->isAmbiguous()) {
            // The class name is needed: plain click() is this class's own signal, which would
            // reach its receivers without the button being pressed. The base's click() raises
            // clicked, which the constructor turns into that signal.
            QPushButton::click();
            return true;
        }
    }
    return QPushButton::event(event);
}

ToggleButton::ToggleButton(QWidget* parent) : QPushButton(parent)
{
    setCheckable(true);
    connect(this, &QPushButton::clicked, this, [this] { guard([this] { emit click(); }); },
            Qt::DirectConnection);
}

// Qt's auto-exclusive groups reach into nested containers too, which would tie
// the options of a container to those of a container inside it; so each
// button releases its own siblings.
OptionButton::OptionButton(QWidget* parent) : QPushButton(parent)
{
    setCheckable(true);
    connect(this, &QPushButton::toggled, this, [this](bool on) {
        // Releasing a sibling raises its own toggled(false), which returns here, so the releases
        // do not set each other off.
        if (!on || !parentWidget())
            return;
        for (OptionButton* sibling : parentWidget()->findChildren<OptionButton*>(Qt::FindDirectChildrenOnly)) {
            // setChecked raises toggled but not clicked, so a released sibling emits no click.
            if (sibling != this)
                sibling->setChecked(false);
        }
    }, Qt::DirectConnection);
    connect(this, &QPushButton::clicked, this, [this] { guard([this] { emit click(); }); },
            Qt::DirectConnection);
}

void OptionButton::nextCheckState()
{
    setChecked(true);
}

TextBox::TextBox(QWidget* parent) : QLineEdit(parent) {}

void TextBox::setSelStart(int start)
{
    // Kept apart from the cursor, which setSelection moves to the selection's end; setSelLength
    // measures from here.
    selStart_ = std::clamp<int>(start, 0, int(text().size()));
    setCursorPosition(selStart_);
}

void TextBox::setSelLength(int length)
{
    if (length < 0)
        throw Error(QStringLiteral("invalid property value"));
    // With 5 characters and a start of 3, a length of 10 selects the last 2.
    const int available = int(text().size()) - selStart_;
    setSelection(selStart_, std::min(length, available));
}

void TextBox::keyPressEvent(QKeyEvent* event)
{
    guard([&] { emit keyDown(virtualKey(*event), shiftState(event->modifiers())); });
    QLineEdit::keyPressEvent(event);
}

void TextBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The box goes first, so receivers of dblClick find the word under the pointer already
    // selected.
    QLineEdit::mouseDoubleClickEvent(event);
    guard([&] { emit dblClick(); });
}

TextPanel::TextPanel(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void TextPanel::setText(const QString& text)
{
    text_ = text;
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    setPlainText(shown);
}

void TextPanel::mousePressEvent(QMouseEvent* event)
{
    QPlainTextEdit::mousePressEvent(event);
    event->accept();
}

DropDown::DropDown(QWidget* parent) : QComboBox(parent)
{
    setEditable(false);
    connect(this, &QComboBox::currentIndexChanged, this, [this] {
        if (!settingFromCode_)
            guard([this] { emit click(); });
    }, Qt::DirectConnection);
}

void DropDown::addEntry(const QString& text)
{
    // The choice that addItem makes by itself and its undoing below would both raise
    // currentIndexChanged, and so a click that nobody made.
    const QSignalBlocker quiet(this);
    addItem(text);
    // A non-editable combo box chooses its first entry by itself; the
    // selector starts with none chosen.
    if (count() == 1)
        setCurrentIndex(-1);
}

void DropDown::setListIndex(int index)
{
    // An index of -1 is valid and leaves no entry chosen.
    if (index < -1 || index >= count())
        throw Error(QStringLiteral("invalid property value"));
    if (index == currentIndex())
        return;
    {
        // Silences the constructor's handler for this one change, since click is emitted below;
        // otherwise it would come twice.
        const QScopedValueRollback fromCode(settingFromCode_, true);
        setCurrentIndex(index);
    }
    // Emitted once the flag is back, so a choice the person makes while a receiver lets events run
    // still raises its own click.
    emit click();
}

void DropDown::keyPressEvent(QKeyEvent* event)
{
    guard([&] { emit keyDown(virtualKey(*event), shiftState(event->modifiers())); });
    QComboBox::keyPressEvent(event);
}

// Thousandths, so that a large picture's strip moves smoothly.
constexpr int StripSteps = 1000;

ProgressStrip::ProgressStrip(QWidget* parent) : QProgressBar(parent)
{
    setRange(0, StripSteps);
    setTextVisible(false);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ProgressStrip::setDone(double done)
{
    // Fractions of a step are cut off, so 0.4567 gives 456; a value below 0, such as -1, empties
    // the strip.
    setValue(int(std::clamp(done, 0.0, 1.0) * StripSteps));
}

void ProgressStrip::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().mid());
    // Multiplied before dividing, as whole numbers: 200 pixels at value 250 fill 200 * 250 / 1000
    // = 50, while 250 / 1000 alone would be 0.
    painter.fillRect(QRect(0, 0, width() * (value() - minimum()) / StripSteps, height()), palette().highlight());
}

} // namespace platform
