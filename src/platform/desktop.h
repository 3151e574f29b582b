// SPDX-License-Identifier: MIT
#pragma once

#include "picture/picture_loader.h"
#include "picture/progress.h"

#include <QImage>
#include <QString>

namespace platform {

// Lets the events that are waiting run now, nested in the caller.
void processPendingEvents();

// Per-user settings: application, section, key. Saving reaches the disk
// before it returns, so an immediate end loses nothing; a store that can't be
// written, is not a regular file or stays locked for a second throws Error.
// A store that is not a regular file, or too large to be one of ours, reads
// as nothing saved; saving writes the large one anew.
void saveSetting(const QString& application, const QString& section, const QString& key,
                 const QString& value);
QString getSetting(const QString& application, const QString& section, const QString& key,
                   const QString& defaultValue = QString());

// The clipboard. clipboardPicture() throws Error when it holds no picture;
// what may take long (another program's handing it over, its decode, our own
// picture still being made) goes through `wait`, which throws
// picture::Cancelled where it stopped it.
void clearClipboard();
void setClipboardPicture(const QImage& picture);
// The picture is decoded for the clipboard off the window's thread.
void setClipboardPicture(const picture::Picture& picture);
void setClipboardText(const QString& text);
QImage clipboardPicture(const picture::Wait& wait = picture::runHere);

} // namespace platform
