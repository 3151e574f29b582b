// SPDX-License-Identifier: MIT
// A shown window whose list holds chosen names of one folder, and checks of
// what its display surface shows.
#pragma once

#include "app/form1.h"
#include "testutil.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QRect>
#include <QStringList>
#include <QtTest>
#include <array>
#include <cstdio>
#include <memory>
#include <unistd.h>

inline std::unique_ptr<Form1> shownViewer(TestDesktop& desktop, const QString& folder,
                                          const QStringList& names, QSize client = {637, 499})
{
    auto window = desktop.makeWindow();
    window->resize(client);
    window->show();
    window->Dir1->setPath(folder);
    window->List1->clear();
    window->LastListIndex = -1;
    window->List1->addItems(names);
    return window;
}

// Presses an option button as the pointer does: it becomes the chosen one of
// its group, then raises its `click`. (The button's own `click` is the event.)
inline void press(QAbstractButton* button)
{
    button->QAbstractButton::click();
}

// The four quarters of a blockPicture, seen at their centres.
inline bool showsBlocks(const QImage& image)
{
    const int w = image.width(), h = image.height();
    return w >= 4 && h >= 4 && closeTo(image.pixelColor(w / 4, h / 4), Qt::red)
        && closeTo(image.pixelColor(3 * w / 4, h / 4), Qt::green)
        && closeTo(image.pixelColor(w / 4, 3 * h / 4), Qt::blue)
        && closeTo(image.pixelColor(3 * w / 4, 3 * h / 4), Qt::yellow);
}

// Everything a load that fails must leave as it was.
struct ShownState {
    quint64 drawing;
    QRect place;
    std::array<qint32, 2> gauges;
    QString caption;

    static ShownState of(const Form1& window)
    {
        return {window.Pic[1]->drawingKey(), window.Pic[1]->placed(), window.module.Gauge,
                window.caption()};
    }
    bool operator==(const ShownState&) const = default;
};

// The lines written to stderr while it lives that begin with "rukanta: ".
class ReportedFailures {
public:
    ReportedFailures() : saved_(::dup(STDERR_FILENO)), file_(std::tmpfile())
    {
        std::fflush(stderr);
        ::dup2(::fileno(file_), STDERR_FILENO);
    }
    ~ReportedFailures()
    {
        restore();
        if (saved_ >= 0)
            ::close(saved_);
        std::fclose(file_);
    }
    QStringList lines()
    {
        restore();
        std::rewind(file_);
        QFile written;
        written.open(file_, QIODevice::ReadOnly);
        QStringList reported;
        for (const QString& line : QString::fromUtf8(written.readAll()).split(u'\n')) {
            if (line.startsWith(u"rukanta: "))
                reported.append(line);
        }
        return reported;
    }

private:
    void restore()
    {
        std::fflush(stderr);
        if (saved_ >= 0)
            ::dup2(saved_, STDERR_FILENO);
    }
    int saved_;
    std::FILE* file_;
};
