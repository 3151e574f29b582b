// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringView>
#include <vector>

namespace platform {

// A list of names kept in one buffer of text, each name a span of it: a
// million names cost their characters and eight bytes each, not an object
// of their own each. A list filled from another shares that one's buffer
// until either of them changes it.
class NameList {
public:
    qsizetype size() const { return qsizetype(spans_.size()); }
    bool isEmpty() const { return spans_.empty(); }
    QStringView at(qsizetype index) const
    {
        const Span span = spans_[std::size_t(index)];
        return QStringView(text_).sliced(span.start, span.length);
    }

    // Room for `count` names of `characters` characters in all. Names taken
    // from another list's buffer need no room for their characters.
    void reserve(qsizetype count, qsizetype characters = 0)
    {
        spans_.reserve(std::size_t(count));
        if (characters > text_.capacity())
            text_.reserve(characters);
    }
    // The characters of all names, the buffer they share with other lists
    // left out.
    qsizetype characterCount() const { return text_.size() - unused_; }
    void append(QStringView name);
    // Appends the name at `index` of `other`: only its span while this list
    // holds nothing but names of `other`'s buffer.
    void append(const NameList& other, qsizetype index);
    void insert(qsizetype index, QStringView name);
    void remove(qsizetype index);
    void clear();

private:
    struct Span {
        quint32 start;
        quint32 length;
    };
    void compactIfMostlyUnused();

    QString text_;
    std::vector<Span> spans_;
    // Characters of the buffer that no span covers any more.
    qsizetype unused_ = 0;
};

} // namespace platform
