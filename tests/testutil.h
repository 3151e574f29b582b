// SPDX-License-Identifier: MIT
#pragma once

#include "platform/services.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace platform {
class PictureBox;
}

class Form1;

// Answers the window's questions instead of a person, and records them.
class TestDesktop {
public:
    struct Message {
        QString text;
        QString title;
    };
    QList<Message> messages;
    int endRequests = 0;
    // The menus popped up, each as the texts of its entries, submenus nested
    // with " > " ("こぴーなんか > 画像コピー").
    QList<QStringList> menus;
    // Picks the entry of that text when a menu pops up; empty closes it.
    QString menuChoice;
    QList<platform::Volume> volumes{{QStringLiteral("/"), QString(), true}};
    // When set, the trash refuses every file with this reason; otherwise it
    // is the real one, in the test's own data folder.
    QString trashRefusal;

    platform::Services services();
    std::unique_ptr<Form1> makeWindow();
};

// A throwaway folder, removed with everything in it at the end of the scope.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    const QString& path() const { return path_; }
    QString file(const QString& relative) const { return path_ + u'/' + relative; }
    // Creates the folders on the way too.
    QString mkdir(const QString& relative) const;
    QString write(const QString& relative, const QByteArray& bytes = {}) const;
    // A picture of distinct colour blocks (quarters: red, green, blue, yellow).
    QString picture(const QString& relative, QSize size, const char* format = nullptr) const;

private:
    QString path_;
};

// True when each channel of `actual` is within `tolerance` of `expected`;
// the default allows for what a JPEG or a scaled drawing does to a colour.
inline bool closeTo(QColor actual, QColor expected, int tolerance = 24)
{
    return qAbs(actual.red() - expected.red()) <= tolerance && qAbs(actual.green() - expected.green()) <= tolerance
        && qAbs(actual.blue() - expected.blue()) <= tolerance;
}

QImage blockPicture(QSize size);
// What the surface shows over its whole inner area.
QImage shownImage(const platform::PictureBox& box);
// The names List1 holds, in its order.
QStringList listed(const Form1& window);
// A GIF of `size` whose frames are filled each with one of `colours` (four at
// most), each showing `delay` hundredths of a second. It plays `loops` more
// times after the first (0 for ever, as GIF says it); without the count it
// plays once.
QByteArray animatedGif(QSize size, const QList<QColor>& colours, int delay, std::optional<int> loops = 0);
// A figure of /proc/self/status in bytes ("VmSize", "VmRSS", "VmHWM"); -1
// when there is none.
qint64 statusBytes(const char* field);
// Starts the peak of the resident set (VmHWM) again from what is resident now.
bool restartPeakResident();
// The CRC-32 that PNG chunks carry.
quint32 crc32(const QByteArray& bytes);
// The shared corpus of real picture files, or empty when it is not there.
QString corpusFolder();
// The JPEG files of the corpus, by their first bytes, sorted.
QStringList corpusJpegs(const QString& corpus);
// The largest difference of any channel of any pixel, premultiplied.
int largestDifference(const QImage& a, const QImage& b);
// The mean difference of a colour channel over every pixel, alpha left out.
double meanDifference(const QImage& a, const QImage& b);
