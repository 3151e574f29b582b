// SPDX-License-Identifier: MIT
#include "platform/name_list.h"

namespace platform {

void NameList::append(QStringView name)
{
    spans_.push_back({quint32(text_.size()), quint32(name.size())});
    text_.append(name);
}

void NameList::append(const NameList& other, qsizetype index)
{
    if (spans_.empty()) {
        text_ = other.text_;
        unused_ = text_.size();
    }
    if (text_.constData() != other.text_.constData()) {
        append(other.at(index));
        return;
    }
    const Span span = other.spans_[std::size_t(index)];
    spans_.push_back(span);
    unused_ -= span.length;
}

void NameList::insert(qsizetype index, QStringView name)
{
    const Span span{quint32(text_.size()), quint32(name.size())};
    text_.append(name);
    spans_.insert(spans_.begin() + index, span);
}

void NameList::remove(qsizetype index)
{
    unused_ += spans_[std::size_t(index)].length;
    spans_.erase(spans_.begin() + index);
    compactIfMostlyUnused();
}

void NameList::clear()
{
    text_.clear();
    spans_.clear();
    unused_ = 0;
}

// Names removed one by one leave their characters behind; once they are
// most of the buffer, the names still listed are copied into a new one.
void NameList::compactIfMostlyUnused()
{
    if (unused_ <= text_.size() / 2 || unused_ < 4096)
        return;
    NameList compact;
    compact.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        compact.append(at(i));
    *this = std::move(compact);
}

} // namespace platform
