// SPDX-License-Identifier: MIT
#pragma once

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

namespace platform {

// Labels show "&&" as one "&" and a line break (CR LF or LF) as a new line;
// the caption read back is the text as set.
class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(QWidget* parent);
    const QString& caption() const { return caption_; }
    void setCaption(const QString& caption);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString caption_;
};

class Frame : public QGroupBox {
    Q_OBJECT
public:
    explicit Frame(QWidget* parent);
    QString caption() const { return title(); }
    void setCaption(const QString& caption) { setTitle(caption); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// A push button; "&" before a letter makes Alt with that letter press it.
class CommandButton : public QPushButton {
    Q_OBJECT
public:
    explicit CommandButton(QWidget* parent);
signals:
    void click();

protected:
    bool event(QEvent* event) override;
};

// A toggle that stays pressed in (value 1) or out (value 0); `click` after
// each toggle by the person.
class ToggleButton : public QPushButton {
    Q_OBJECT
public:
    explicit ToggleButton(QWidget* parent);
    int value() const { return isChecked() ? 1 : 0; }
signals:
    void click();
};

// One of a group of buttons of which one is pressed per parent; `click` when
// the person presses one.
class OptionButton : public QPushButton {
    Q_OBJECT
public:
    explicit OptionButton(QWidget* parent);
    bool value() const { return isChecked(); }
signals:
    void click();

protected:
    // Pressing the chosen one keeps it chosen.
    void nextCheckState() override;
};

// Single-line text box. `keyDown` comes for every key pressed in it, before
// the box itself handles the key.
class TextBox : public QLineEdit {
    Q_OBJECT
public:
    explicit TextBox(QWidget* parent);
    void setSelStart(int start);
    // A length beyond the end of the text selects up to its end.
    void setSelLength(int length);
signals:
    void keyDown(int keyCode, int shift);
    void dblClick();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    int selStart_ = 0;
};

// Multi-line read-only text box; the text read back is the text as set, line
// breaks included.
class TextPanel : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TextPanel(QWidget* parent);
    const QString& text() const { return text_; }
    void setText(const QString& text);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString text_;
};

// Choose-only drop-down list. Setting `listIndex` to a new value raises
// `click` before it returns; `keyDown` comes for every key pressed in it,
// before the list itself handles the key.
class DropDown : public QComboBox {
    Q_OBJECT
public:
    explicit DropDown(QWidget* parent);
    void addEntry(const QString& text);
    int listIndex() const { return currentIndex(); }
    void setListIndex(int index);
    int listCount() const { return count(); }
signals:
    void click();
    void keyDown(int keyCode, int shift);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool settingFromCode_ = false;
};

// A thin strip that fills from the left as work goes on; it takes no focus
// and no pointer, so what lies under it behaves as before.
class ProgressStrip : public QProgressBar {
    Q_OBJECT
public:
    explicit ProgressStrip(QWidget* parent);
    // From 0 to 1.
    void setDone(double done);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Shows "&&" as "&" and line breaks as new lines, dropping a lone "&".
QString displayedCaption(const QString& caption);

} // namespace platform
