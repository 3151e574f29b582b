// SPDX-License-Identifier: MIT
#include "base/file_names.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// Length of the valid UTF-8 sequence at `s`, or 0.
int utf8SequenceLength(const unsigned char* s, std::size_t available)
{
    const unsigned char c = s[0];
    int length;
    char32_t minimum;
    if (c < 0x80)
        return 1;
    // The lead byte fixes the length and the smallest code point that needs it; a stray
    // continuation byte (80 to BF) or F8 and above starts no sequence.
    if ((c & 0xE0) == 0xC0) { length = 2; minimum = 0x80; }
    else if ((c & 0xF0) == 0xE0) { length = 3; minimum = 0x800; }
    else if ((c & 0xF8) == 0xF0) { length = 4; minimum = 0x10000; }
    else return 0;
    if (std::size_t(length) > available)
        return 0;
    // Keeps the lead byte's payload bits: the mask is 0x1F for length 2, 0x0F for 3, 0x07 for 4.
    char32_t code = c & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (s[i] & 0x3F);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // Overlong forms fail here: C0 AF gives 0x2F, below 0x80. So do encoded surrogates: ED B2 80
    // gives 0xDC80, so decodeFileName escapes its three bytes singly.
    return code < minimum || code > 0x10FFFF || surrogate ? 0 : length;
}

bool isEscapedByte(QChar c) { return c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF; }

} // namespace

QString decodeFileName(const char* bytes)
{
    const std::size_t size = std::strlen(bytes);
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t i = 0;
    while (i < size && utf8SequenceLength(s + i, size - i) > 0)
        i += std::size_t(utf8SequenceLength(s + i, size - i));
    if (i == size)
        return QString::fromUtf8(bytes, qsizetype(size));
    QString name;
    for (i = 0; i < size;) {
        if (const int length = utf8SequenceLength(s + i, size - i)) {
            name += QString::fromUtf8(bytes + i, length);
            i += std::size_t(length);
        } else {
            // ASCII counts as valid, so only bytes from 0x80 up arrive here: FF becomes U+DCFF.
            name += QChar(char16_t(0xDC00 + s[i]));
            ++i;
        }
    }
    return name;
}

QByteArray encodeFileName(const QString& name)
{
    if (std::none_of(name.cbegin(), name.cend(), isEscapedByte))
        return name.toUtf8();
    QByteArray bytes;
    qsizetype runStart = 0;
    // Runs one step past the end to flush the last run. For a, U+DCFF, b: i = 1 appends "a" and
    // FF, i = 3 appends "b".
    for (qsizetype i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !isEscapedByte(name[i]))
            continue;
        bytes += QStringView(name).sliced(runStart, i - runStart).toUtf8();
        if (i < name.size())
            bytes += char(name[i].unicode() - 0xDC00);
        runStart = i + 1;
    }
    return bytes;
}

} // namespace platform
