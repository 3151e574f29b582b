// SPDX-License-Identifier: MIT
#include "platform/desktop.h"

#include "platform/error.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSettings>

namespace platform {

namespace {

QSettings openSettings(const QString& application)
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, application);
}

QString settingKey(const QString& section, const QString& key)
{
    return section + u'/' + key;
}

QClipboard& clipboard()
{
    QClipboard* board = QGuiApplication::clipboard();
    if (!board)
        throw Error(QStringLiteral("no clipboard"));
    return *board;
}

} // namespace

void processPendingEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void saveSetting(const QString& application, const QString& section, const QString& key,
                 const QString& value)
{
    QSettings settings = openSettings(application);
    settings.setValue(settingKey(section, key), value);
    settings.sync();
    // A store that held garbage reads back as a format error, yet is written
    // anew all the same; only a store that can't be written has failed.
    if (settings.status() == QSettings::AccessError)
        throw Error(QStringLiteral("cannot save the setting %1").arg(key));
}

QString getSetting(const QString& application, const QString& section, const QString& key,
                   const QString& defaultValue)
{
    const QVariant value = openSettings(application).value(settingKey(section, key));
    return value.canConvert<QString>() ? value.toString() : defaultValue;
}

void clearClipboard()
{
    clipboard().clear();
}

void setClipboardPicture(const QImage& picture)
{
    clipboard().setImage(picture);
}

void setClipboardText(const QString& text)
{
    clipboard().setText(text);
}

QImage clipboardPicture()
{
    QImage picture = clipboard().image();
    if (picture.isNull())
        throw Error(QStringLiteral("the clipboard holds no picture"));
    return picture;
}

} // namespace platform
