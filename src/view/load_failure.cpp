// SPDX-License-Identifier: MIT
#include "view/load_failure.h"

#include "app/form1.h"

#include <cstdio>

namespace {

// The loader's reasons by the words they share, the most telling first;
// whatever else a decoder says of its content, the file is broken.
struct ReasonKind {
    const char* words;
    const char* shown;
};

constexpr ReasonKind reasonKinds[] = {
    {"out of memory", "メモリが足りません"},
    {"not an existing regular file", "ファイルがありません"},
    {"file too large", "大きすぎるファイル"},
    {"too large", "大きすぎる画像"},
    {"over the pixel budget", "大きすぎる画像"},
    {"too costly", "大きすぎる画像"},
    {"not a regular file", "読めないファイル"},
    {"cannot open", "読めないファイル"},
    {"cannot read", "読めないファイル"},
    {"has changed", "読めないファイル"},
    {"unsupported image format", "対応していない形式"},
};

} // namespace

QString shownReason(const QString& reason)
{
    for (const ReasonKind& kind : reasonKinds) {
        if (reason.contains(QLatin1String(kind.words), Qt::CaseInsensitive))
            return QString::fromUtf8(kind.shown);
    }
    return QStringLiteral("壊れたファイル");
}

void reportLoadFailure(const QString& what, const QString& reason)
{
    std::fprintf(stderr, "rukanta: cannot show %s: %s\n", qUtf8Printable(what), qUtf8Printable(reason));
}

void reportLoadFailure(Form1& form, const QString& path, const QString& reason)
{
    reportLoadFailure(path.isEmpty() ? QStringLiteral("the clipboard's picture") : path, reason);
    if (!path.isEmpty())
        form.showNotice(QStringLiteral("表示できません：") + shownReason(reason));
}
