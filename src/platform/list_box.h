// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QStringList>

namespace platform {

// The texts of a list box; appending is constant work per entry, whatever
// the length of the list.
class ListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const QStringList& texts() const { return texts_; }
    void append(const QString& text);
    void append(const QStringList& texts);
    void clear();

private:
    QStringList texts_;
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
    int listCount() const { return int(model_->texts().size()); }
    // The text at `index`; empty for an index outside the list, -1 included.
    QString list(int index) const;
    int listIndex() const;
    void setListIndex(int index);
    void setToolTipText(const QString& text) { setToolTip(text); }

signals:
    void click();
    void mouseDown(int button, int shift, float x, float y);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    ListModel* model_;
    // Set while the choice moves without the person choosing: no click then.
    bool quiet_ = false;
};

// Keeps its texts in ascending order of the names' collation, whatever the
// order they were added in.
class SortedList : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void clear();
    void addItem(const QString& text);
    int listCount() const { return int(texts_.size()); }
    QString list(int index) const;

private:
    void sortIfNeeded() const;

    mutable QStringList texts_;
    mutable bool sorted_ = true;
};

} // namespace platform
