// SPDX-License-Identifier: MIT
#pragma once

#include "platform/file_list.h"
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
    void insert(int row, QStringView text);
    void remove(int row);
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

    // An entry put in or taken out while the list follows its folder. The
    // choice stays on its entry, wherever that goes, and raises no `click`;
    // taking out the chosen entry leaves none chosen, with its place kept.
    void insertItem(int index, const QString& text);
    void removeItem(int index);
    // The place of the chosen entry taken out, while none has been chosen
    // since: the index of the entry that came after it, the one before it at
    // one less. -1 otherwise.
    int vacatedIndex() const { return vacated_; }
    // Chooses the entry at `index` as if it had stood chosen all along: no
    // `click`, and the list scrolls to it.
    void keepChoiceAt(int index);
    // Chooses none, with `index` as the vacated place, and no `click`.
    void vacate(int index);
    const NameList& names() const { return model_->texts(); }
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
    int vacated_ = -1;
    QTimer busyFrames_;
    QElapsedTimer busyFor_;
};

// The hidden sorted list of the time orders: a file list's names, each with
// its time, in ascending order of their time keys, that is newest first, and
// in the names' order where the times are the same (see newestFirst).
class SortedList : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void clear() { entries_ = {}; }
    void setEntries(FolderListing entries) { entries_ = std::move(entries); }
    FolderListing& entries() { return entries_; }
    const NameList& names() const { return entries_.names; }
    int listCount() const { return int(entries_.names.size()); }

private:
    FolderListing entries_;
};

} // namespace platform
