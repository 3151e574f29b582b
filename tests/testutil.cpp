// SPDX-License-Identifier: MIT
#include "testutil.h"

#include "app/form1.h"
#include "platform/picture_box.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>

namespace {

void collectEntries(const QMenu& menu, const QString& prefix, QStringList& into)
{
    for (QAction* action : menu.actions()) {
        into.append(prefix + action->text());
        if (QMenu* sub = action->menu())
            collectEntries(*sub, prefix + action->text() + QStringLiteral(" > "), into);
    }
}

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

} // namespace

platform::Services TestDesktop::services()
{
    platform::Services s;
    s.messageBox = [this](QWidget*, const QString& text, const QString& title) {
        messages.append({text, title});
    };
    s.popupMenu = [this](QMenu& menu, const QPoint&) -> QAction* {
        QStringList entries;
        collectEntries(menu, QString(), entries);
        menus.append(entries);
        QAction* chosen = menuChoice.isEmpty() ? nullptr : findEntry(menu, menuChoice);
        if (chosen)
            chosen->trigger();
        return chosen;
    };
    s.endProgram = [this] { ++endRequests; };
    s.volumes = [this] { return volumes; };
    return s;
}

std::unique_ptr<Form1> TestDesktop::makeWindow()
{
    return std::make_unique<Form1>(services());
}

Sandbox::Sandbox()
{
    QTemporaryDir dir;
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

QString corpusFolder()
{
    const QString folder = qEnvironmentVariable("RUKANTA_CORPUS");
    return QFileInfo(folder + QStringLiteral("/MANIFEST.tsv")).isFile() ? folder : QString();
}

QStringList listed(const Form1& window)
{
    QStringList names;
    for (int i = 0; i < window.List1->listCount(); ++i)
        names.append(window.List1->list(i));
    return names;
}

quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}
