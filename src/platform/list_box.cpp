// SPDX-License-Identifier: MIT
#include "platform/list_box.h"

#include "base/error.h"
#include "platform/aside.h"
#include "platform/guard.h"
#include "platform/keys.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>

namespace platform {

// The list view asks for the index of every row each time it lays the list
// out, twice; this answers without asking for the row and column counts.
QModelIndex ListModel::index(int row, int column, const QModelIndex& parent) const
{
    const bool inside = row >= 0 && row < texts_.size() && column == 0 && !parent.isValid();
    return inside ? createIndex(row, column) : QModelIndex();
}

// The list is flat, so a valid parent, which is one of its own rows, has no rows beneath it.
int ListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(texts_.size());
}

QVariant ListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= texts_.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return texts_.at(index.row()).toString();
    return {};
}

void ListModel::append(QStringView text)
{
    const int row = int(texts_.size());
    beginInsertRows({}, row, row);
    texts_.append(text);
    endInsertRows();
}

void ListModel::append(const QStringList& texts)
{
    if (texts.isEmpty())
        return;
    const int row = int(texts_.size());
    // Both ends are inclusive: three texts added to ten rows announce rows 10 to 12. An empty list
    // would announce a last row before the first, hence the early return.
    beginInsertRows({}, row, row + int(texts.size()) - 1);
    for (const QString& text : texts)
        texts_.append(text);
    endInsertRows();
}

void ListModel::append(const NameList& names, std::span<const quint32> positions)
{
    if (positions.empty())
        return;
    const int row = int(texts_.size());
    beginInsertRows({}, row, row + int(positions.size()) - 1);
    // Room for twice as many, so that appending in slices costs no more.
    texts_.reserve(std::max(texts_.size() + qsizetype(positions.size()), 2 * texts_.size()));
    // While this model holds only names from the buffer of `names`, each append adds a span and
    // copies no characters.
    for (const quint32 position : positions)
        texts_.append(names, position);
    endInsertRows();
}

void ListModel::insert(int row, QStringView text)
{
    beginInsertRows({}, row, row);
    texts_.insert(row, text);
    endInsertRows();
}

void ListModel::remove(int row)
{
    beginRemoveRows({}, row, row);
    texts_.remove(row);
    endRemoveRows();
}

void ListModel::clear()
{
    beginResetModel();
    texts_.clear();
    endResetModel();
}

ListBox::ListBox(QWidget* parent) : QListView(parent), model_(new ListModel(this))
{
    busyFrames_.setInterval(40);
    connect(&busyFrames_, &QTimer::timeout, this, [this] {
        if (showsBusy())
            viewport()->update();
    });
    setModel(model_);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Connected after setModel(), which gives the view a new selection model; a connection made
    // earlier would stay on the old one.
    connect(
        selectionModel(), &QItemSelectionModel::currentRowChanged, this,
        [this](const QModelIndex& current) {
            // Runs in quiet changes too, so any entry becoming current ends the vacated place.
            // Losing the current entry leaves `vacated_` as it is.
            if (current.isValid())
                vacated_ = -1;
            if (!quiet_)
                guard([this] { emit click(); });
        },
        Qt::DirectConnection);
}

void ListBox::clear()
{
    // The model reset drops the current entry without signalling a row change, so no click follows
    // and the vacated place has to be forgotten here.
    vacated_ = -1;
    model_->clear();
}

void ListBox::insertItem(int index, const QString& text)
{
    const QScopedValueRollback quiet(quiet_, true);
    // With place 5 vacated, an insertion at 3 moves it to 6. One at 5 leaves it, and the new entry
    // becomes the one that follows the gap.
    if (vacated_ > index)
        ++vacated_;
    model_->insert(index, text);
}

void ListBox::removeItem(int index)
{
    const QScopedValueRollback quiet(quiet_, true);
    // The choice is cleared before the row goes, because Qt would otherwise make a neighbour
    // current. After the removal `index` names the entry that followed: take out chosen row 4, and
    // old row 5 stands at 4.
    if (index == listIndex()) {
        selectionModel()->clear();
        vacated_ = index;
    } else if (vacated_ > index) {
        --vacated_;
    }
    model_->remove(index);
}

void ListBox::vacate(int index)
{
    const QScopedValueRollback quiet(quiet_, true);
    selectionModel()->clear();
    vacated_ = index;
}

void ListBox::keepChoiceAt(int index)
{
    const QScopedValueRollback quiet(quiet_, true);
    const QModelIndex target = model_->index(index);
    selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
    scrollTo(target);
}

void ListBox::addItem(const QString& text)
{
    model_->append(text);
}

void ListBox::addItems(const QStringList& texts)
{
    model_->append(texts);
}

void ListBox::addItems(const NameList& names, std::span<const quint32> positions)
{
    model_->append(names, positions);
}

QString ListBox::list(int index) const
{
    const NameList& texts = model_->texts();
    return index >= 0 && index < texts.size() ? texts.at(index).toString() : QString();
}

int ListBox::listIndex() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

void ListBox::setListIndex(int index)
{
    // -1 is accepted and means none; anything else outside the list throws before the choice
    // changes.
    if (index < -1 || index >= listCount())
        throw Error(QStringLiteral("invalid property value"));
    if (index == listIndex())
        return;
    {
        // The row-change handler stays silent in this scope, so the emit below is the one click.
        // `quiet_` is restored before that, so a slot that changes the choice again still raises
        // its own click.
        const QScopedValueRollback quiet(quiet_, true);
        if (index < 0) {
            selectionModel()->clear();
        } else {
            const QModelIndex target = model_->index(index);
            selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
            scrollTo(target);
        }
    }
    emit click();
}

void ListBox::mousePressEvent(QMouseEvent* event)
{
    const int button = mouseButton(event->button());
    // The right button never reaches the base class, which would move the choice. The others do so
    // before the signal, so a slot reads the new listIndex().
    if (button != RightButton)
        QListView::mousePressEvent(event);
    event->accept();
    const QPointF at = event->position();
    guard([&] { emit mouseDown(button, shiftState(event->modifiers()), float(at.x()), float(at.y())); });
}

// Taking the focus chooses nothing; Qt's list would make its first entry
// current.
void ListBox::focusInEvent(QFocusEvent* event)
{
    // Read before the base class runs, since that may make the first entry current.
    const bool noneChosen = listIndex() < 0;
    const QScopedValueRollback quiet(quiet_, true);
    QListView::focusInEvent(event);
    if (noneChosen)
        selectionModel()->clearCurrentIndex();
}

void ListBox::setBusy(bool busy)
{
    // The running timer is the busy state. Repeating setBusy(true) must not restart `busyFor_`, or
    // the delay and the bar's motion would begin anew.
    if (busy == busyFrames_.isActive())
        return;
    if (busy) {
        busyFor_.start();
        busyFrames_.start();
    } else {
        busyFrames_.stop();
        // Erases the bar, as no further timer tick will repaint.
        viewport()->update();
    }
}

bool ListBox::showsBusy() const
{
    return busyFrames_.isActive() && busyFor_.hasExpired(busyCursorDelayMs);
}

// A bar across the list's middle, and a quarter of it going to and fro every
// 1.6 s.
void ListBox::paintEvent(QPaintEvent* event)
{
    QListView::paintEvent(event);
    if (!showsBusy())
        return;
    constexpr int PeriodMs = 1600;
    constexpr int Margin = 8;
    constexpr int Height = 4;
    // The minimum of 4 keeps the moving quarter at least one pixel wide in a very narrow list.
    const QRect track(Margin, (viewport()->height() - Height) / 2, std::max(4, viewport()->width() - 2 * Margin),
                      Height);
    const int width = track.width() / 4;
    const qint64 phase = busyFor_.elapsed() % PeriodMs;
    // Rises to 800 and falls back, so the bar returns the way it came. With a track 200 wide and a
    // bar of 50, phases 400 and 1200 both give 400, which puts the bar 75 pixels from the track's
    // left. Position follows elapsed time, so late frames don't slow it.
    const qint64 travelled = std::min(phase, PeriodMs - phase);
    const int left = track.left() + int((track.width() - width) * travelled / (PeriodMs / 2));
    QPainter painter(viewport());
    painter.fillRect(track, palette().color(QPalette::Midlight));
    painter.fillRect(QRect(left, track.top(), width, Height), palette().color(QPalette::Highlight));
}

} // namespace platform
