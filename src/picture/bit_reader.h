// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

namespace picture {

// The bits of a coded stream's header in turn, most significant first, as
// HEVC and AV1 write them. Reading past the end throws Error.
class BitReader {
public:
    explicit BitReader(QByteArrayView bytes) : bytes_(bytes) { }

    quint32 bits(int count)
    {
        if (count < 0 || count > 32 || qint64(bytes_.size()) * 8 - at_ < count)
            throw platform::Error(QStringLiteral("coded header cut short"));
        quint32 value = 0;
        for (; count > 0; --count, ++at_)
            value = value << 1 | (uchar(bytes_[at_ / 8]) >> (7 - at_ % 8) & 1);
        return value;
    }
    bool flag() { return bits(1) != 0; }
    void skip(int count)
    {
        for (; count > 32; count -= 32)
            bits(32);
        bits(count);
    }
    // An unsigned Exp-Golomb code, as HEVC's ue(v).
    quint32 expGolomb()
    {
        int zeros = 0;
        while (!flag()) {
            if (++zeros > 31)
                throw platform::Error(QStringLiteral("malformed coded header"));
        }
        return quint32((quint64(1) << zeros) - 1 + bits(zeros));
    }

private:
    QByteArrayView bytes_;
    qint64 at_ = 0;
};

} // namespace picture
