// SPDX-License-Identifier: MIT
#pragma once

#include "platform/name_list.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QListView>
#include <QStringList>
#include <QTimer>
#include <span>
#include <vector>

namespace platform {

// The texts of a list box; appending is constant work per entry, whatever
// the length of the list.
class ListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    QModelIndex index(int row, int column = 0, const QModelIndex& parent = {}) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const NameList& texts() const { return texts_; }
    void append(QStringView text);
    void append(const QStringList& texts);
    // The names at `positions` of `names`, in that order.
    void append(const NameList& names, std::span<const quint32> positions);
    void clear();

private:
    NameList texts_;
};

// Unsorted list box. `listIndex` is the current entry, -1 for none. Setting
// it to a new value raises `click` before it returns; a choice moved by the
// person (pointer or keys) raises `click` too. A pointer press raises
// `mouseDown` after the press has moved the choice; the right button moves
// nothing.
class ListBox : public QListView {
    Q_OBJECT
public:
    explicit ListBox(QWidget* parent);

    void clear();
    void addItem(const QString& text);
    void addItems(const QStringList& texts);
    void addItems(const NameList& names, std::span<const quint32> positions);
    int listCount() const { return int(model_->texts().size()); }
    // The text at `index`; empty for an index outside the list, -1 included.
    QString list(int index) const;
    int listIndex() const;
    void setListIndex(int index);
    void setToolTipText(const QString& text) { setToolTip(text); }

    // While busy, and once that has lasted a moment, a bar moves to and fro
    // across the list: the entries are on their way.
    void setBusy(bool busy);
    bool showsBusy() const;

signals:
    void click();
    void mouseDown(int button, int shift, float x, float y);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ListModel* model_;
    // Set while the choice moves without the person choosing: no click then.
    bool quiet_ = false;
    QTimer busyFrames_;
    QElapsedTimer busyFor_;
};

// The hidden sorted list of the time orders: a file list's names in
// ascending order of their time keys, that is newest first, and in the
// names' order where the times are the same (see namesNewestFirst).
class SortedList : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void clear() { names_.clear(); }
    void setNames(NameList names) { names_ = std::move(names); }
    const NameList& names() const { return names_; }
    int listCount() const { return int(names_.size()); }

private:
    NameList names_;
};

} // namespace platform
