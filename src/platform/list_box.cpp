// SPDX-License-Identifier: MIT
#include "platform/list_box.h"

#include "platform/collation.h"
#include "platform/error.h"
#include "platform/guard.h"
#include "platform/keys.h"

#include <QMouseEvent>
#include <QScopedValueRollback>

namespace platform {

int ListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(texts_.size());
}

QVariant ListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= texts_.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return texts_[index.row()];
    return {};
}

void ListModel::append(const QString& text)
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
    beginInsertRows({}, row, row + int(texts.size()) - 1);
    texts_.append(texts);
    endInsertRows();
}

void ListModel::clear()
{
    beginResetModel();
    texts_.clear();
    endResetModel();
}

ListBox::ListBox(QWidget* parent) : QListView(parent), model_(new ListModel(this))
{
    setModel(model_);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
        if (!quiet_)
            guard([this] { emit click(); });
    }, Qt::DirectConnection);
}

void ListBox::clear()
{
    model_->clear();
}

void ListBox::addItem(const QString& text)
{
    model_->append(text);
}

void ListBox::addItems(const QStringList& texts)
{
    model_->append(texts);
}

QString ListBox::list(int index) const
{
    const QStringList& texts = model_->texts();
    return index >= 0 && index < texts.size() ? texts[index] : QString();
}

int ListBox::listIndex() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

void ListBox::setListIndex(int index)
{
    if (index < -1 || index >= listCount())
        throw Error(QStringLiteral("invalid property value"));
    if (index == listIndex())
        return;
    {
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
    const bool noneChosen = listIndex() < 0;
    const QScopedValueRollback quiet(quiet_, true);
    QListView::focusInEvent(event);
    if (noneChosen)
        selectionModel()->clearCurrentIndex();
}

void SortedList::clear()
{
    texts_.clear();
    sorted_ = true;
}

void SortedList::addItem(const QString& text)
{
    texts_.append(text);
    sorted_ = false;
}

QString SortedList::list(int index) const
{
    sortIfNeeded();
    return index >= 0 && index < listCount() ? texts_[index] : QString();
}

void SortedList::sortIfNeeded() const
{
    if (sorted_)
        return;
    sortByName(texts_);
    sorted_ = true;
}

} // namespace platform
