// SPDX-License-Identifier: MIT
#include "testutil.h"

#include "app/form1.h"
#include "base/error.h"
#include "platform/memory.h"
#include "platform/picture_box.h"

#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>

namespace {

// Every test runs on the allocator as the viewer sets it up, before any of
// its threads start, so that what a test measures is what the viewer holds.
[[maybe_unused]] const bool allocatorAsTheViewers = (platform::returnFreedMemory(), true);

// Walks the menu depth first, so a submenu's own entry comes just before its children: "File",
// then "File > Open". An action without text still adds an item, which is just the prefix.
void collectEntries(const QMenu& menu, const QString& prefix, QStringList& into)
{
    for (QAction* action : menu.actions()) {
        into.append(prefix + action->text());
        if (QMenu* sub = action->menu())
            collectEntries(*sub, prefix + action->text() + QStringLiteral(" > "), into);
    }
}

// Matches the bare text of an action, not the " > " path that collectEntries builds. With
// duplicates the first in depth-first order wins, and a submenu's own entry is tested before its
// contents.
QAction* findEntry(const QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == text)
            return action;
        if (QMenu* sub = action->menu()) {
            if (QAction* found = findEntry(*sub, text))
                return found;
        }
    }
    return nullptr;
}

// Low byte first, as GIF stores its numbers: 300 becomes 0x2c 0x01. Bits above the sixteenth are
// dropped.
void appendLittleEndian16(QByteArray& bytes, int value)
{
    bytes.append(char(value & 0xff));
    bytes.append(char((value >> 8) & 0xff));
}

// The LZW data of a frame of colour `index`: a clear code before each pixel
// keeps the code table, and so the code width, from growing (3 bits for a
// four-colour table).
QByteArray solidFrameData(QSize size, int index)
{
    constexpr int Clear = 4, End = 5, Bits = 3;
    QByteArray codes;
    quint32 pending = 0;
    int pendingBits = 0;
    const auto put = [&](int code) {
        // Codes are packed from the low bit upwards. For index 1, Clear and the pixel give 4 | 1
        // << 3 = 12 in 6 bits; the next Clear makes 268 in 9 bits, so 0x0c goes out and one bit
        // stays pending.
        pending |= quint32(code) << pendingBits;
        pendingBits += Bits;
        while (pendingBits >= 8) {
            codes.append(char(pending & 0xff));
            pending >>= 8;
            pendingBits -= 8;
        }
    };
    for (qsizetype pixel = 0; pixel < qsizetype(size.width()) * size.height(); ++pixel) {
        put(Clear);
        put(index);
    }
    put(End);
    // The end code rarely finishes on a byte boundary; the leftover bits go out in a last byte
    // with zeros above them.
    if (pendingBits > 0)
        codes.append(char(pending & 0xff));
    QByteArray data(1, char(2)); // the minimum code size of a four-colour table
    // A block's length is a single byte, so the codes are cut at 255. A 32 x 32 frame has 1024 * 6
    // + 3 = 6147 bits, or 769 bytes: three blocks of 255 and one of 4.
    for (qsizetype at = 0; at < codes.size(); at += 255) {
        const QByteArray block = codes.mid(at, 255);
        data.append(char(block.size()));
        data.append(block);
    }
    // An empty block ends the frame's data.
    data.append(char(0));
    return data;
}

} // namespace

// Makes one full-size frame per colour. A frame's number is also its index in the colour table, so
// pass at most four colours. The delay is in hundredths of a second; without `loops` the repeat
// block is left out altogether.
QByteArray animatedGif(QSize size, const QList<QColor>& colours, int delay, std::optional<int> loops)
{
    QByteArray gif("GIF89a");
    appendLittleEndian16(gif, size.width());
    appendLittleEndian16(gif, size.height());
    // The explicit lengths here and below keep the zero bytes, at which a plain C string would
    // end.
    gif.append("\x91\x00\x00", 3); // a global table of four colours
    for (int index = 0; index < 4; ++index) {
        // Places past the end of the list are filled with black, because the table must have all
        // four entries.
        const QColor colour = colours.value(index, Qt::black);
        gif.append(char(colour.red()));
        gif.append(char(colour.green()));
        gif.append(char(colour.blue()));
    }
    if (loops) {
        gif.append("\x21\xff\x0bNETSCAPE2.0\x03\x01", 16);
        appendLittleEndian16(gif, *loops);
        gif.append(char(0));
    }
    for (int index = 0; index < colours.size(); ++index) {
        gif.append("\x21\xf9\x04\x00", 4);
        appendLittleEndian16(gif, delay);
        gif.append("\x00\x00", 2);
        gif.append("\x2c\x00\x00\x00\x00", 5);
        appendLittleEndian16(gif, size.width());
        appendLittleEndian16(gif, size.height());
        gif.append(char(0));
        gif.append(solidFrameData(size, index));
    }
    gif.append(char(0x3b));
    return gif;
}

// The callbacks hold `this`, so the TestDesktop must outlive the services and whatever window uses
// them.
platform::Services TestDesktop::services()
{
    platform::Services s;
    s.messageBox = [this](QWidget*, const QString& text, const QString& title) {
        messages.append({text, title});
    };
    s.popupMenu = [this](QMenu& menu, const QPoint&) -> QAction* {
        // The entries are recorded before anything is triggered, so the record shows the menu as
        // it was opened.
        QStringList entries;
        collectEntries(menu, QString(), entries);
        menus.append(entries);
        // An empty choice stands for a menu closed without choosing. A choice that isn't in the
        // menu gives the same null result.
        QAction* chosen = menuChoice.isEmpty() ? nullptr : findEntry(menu, menuChoice);
        if (chosen)
            chosen->trigger();
        return chosen;
    };
    s.endProgram = [this] { ++endRequests; };
    // Read at each call, so a test can change the volumes while a window exists.
    s.volumes = [this] { return volumes; };
    s.moveToTrash = [this](const QString& path) {
        // A refusal is thrown before the file is touched; without one, the file really goes to the
        // trash.
        if (!trashRefusal.isEmpty())
            throw platform::Error(trashRefusal);
        return platform::moveToTrash(path);
    };
    return s;
}

std::unique_ptr<Form1> TestDesktop::makeWindow()
{
    return std::make_unique<Form1>(services());
}

Sandbox::Sandbox()
{
    QTemporaryDir dir;
    // The folder must outlast this local object; the destructor of Sandbox removes it instead.
    dir.setAutoRemove(false);
    path_ = QDir(dir.path()).canonicalPath();
}

Sandbox::~Sandbox()
{
    // Folders made unreadable by a test must be opened again to be removed.
    QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir(path_).removeRecursively();
}

QString Sandbox::mkdir(const QString& relative) const
{
    QDir().mkpath(file(relative));
    return file(relative);
}

// Creates missing parent folders and replaces an existing file. `out` is closed on return, so the
// bytes are written out before the caller opens the path.
QString Sandbox::write(const QString& relative, const QByteArray& bytes) const
{
    const QString path = file(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile out(path);
    if (out.open(QIODevice::WriteOnly))
        out.write(bytes);
    return path;
}

QString Sandbox::picture(const QString& relative, QSize size, const char* format) const
{
    const QString path = file(relative);
    QDir().mkpath(QFileInfo(path).path());
    blockPicture(size).save(path, format, 95);
    return path;
}

QImage shownImage(const platform::PictureBox& box)
{
    return box.render(QRect(QPoint(0, 0), box.innerSize()));
}

// The right and lower blocks take the remainder of an odd size: a width of 5 splits into 2 and 3.
// This matters because a new QImage is uninitialised and each pixel has to be painted.
QImage blockPicture(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    const int w = size.width(), h = size.height();
    QPainter painter(&image);
    painter.fillRect(0, 0, w / 2, h / 2, Qt::red);
    painter.fillRect(w / 2, 0, w - w / 2, h / 2, Qt::green);
    painter.fillRect(0, h / 2, w / 2, h - h / 2, Qt::blue);
    painter.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, Qt::yellow);
    return image;
}

// Gives an empty string unless the folder holds the manifest, so callers can test for a corpus
// with isEmpty().
QString corpusFolder()
{
    const QString folder = qEnvironmentVariable("RUKANTA_CORPUS");
    return QFileInfo(folder + QStringLiteral("/MANIFEST.tsv")).isFile() ? folder : QString();
}

QStringList corpusJpegs(const QString& corpus)
{
    QStringList files;
    QDirIterator it(corpus, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // JPEGs are recognised by their first two bytes, whatever their suffix.
        if (file.open(QIODevice::ReadOnly) && file.peek(2) == "\xFF\xD8")
            files.append(file.fileName());
    }
    // Directory iteration has no fixed order; sorting makes runs comparable.
    files.sort();
    return files;
}

// The largest gap in any channel of any pixel, 0 to 255. Premultiplying makes fully transparent
// pixels equal whatever colour they carry. `b` must be at least as large as `a`, whose size sets
// the loops.
int largestDifference(const QImage& a, const QImage& b)
{
    const QImage p = a.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                 q = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int largest = 0;
    for (int y = 0; y < p.height(); ++y) {
        for (int x = 0; x < p.width(); ++x) {
            const QRgb s = p.pixel(x, y), t = q.pixel(x, y);
            largest = std::max({largest, qAbs(qRed(s) - qRed(t)), qAbs(qGreen(s) - qGreen(t)),
                                qAbs(qBlue(s) - qBlue(t)), qAbs(qAlpha(s) - qAlpha(t))});
        }
    }
    return largest;
}

// Averages over pixels and three channels, ignoring alpha: if only red differs, by 30 everywhere,
// the result is 10. The images must be of equal size and not empty, as the sum is divided by the
// pixel count.
double meanDifference(const QImage& a, const QImage& b)
{
    const QImage p = a.convertToFormat(QImage::Format_RGB32), q = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < p.height(); ++y) {
        for (int x = 0; x < p.width(); ++x) {
            const QRgb s = p.pixel(x, y), t = q.pixel(x, y);
            sum += qAbs(qRed(s) - qRed(t)) + qAbs(qGreen(s) - qGreen(t)) + qAbs(qBlue(s) - qBlue(t));
        }
    }
    return sum / (3.0 * p.width() * p.height());
}

QStringList listed(const Form1& window)
{
    QStringList names;
    for (int i = 0; i < window.List1->listCount(); ++i)
        names.append(window.List1->list(i));
    return names;
}

qint64 statusBytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon stops a name from matching a longer field that begins with it.
    const QByteArray name = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

bool restartPeakResident()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 makes Linux reset the peak resident size (VmHWM) to the current one, so a later
    // reading covers only what happened since.
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// The usual reflected CRC-32, one bit at a time without a table. Empty input gives 0.
quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        // The cast keeps bytes from 0x80 up from being sign-extended into the upper bits.
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}
