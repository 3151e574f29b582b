// SPDX-License-Identifier: MIT
#pragma once

#include "picture/preloader.h"
#include "platform/services.h"

#include <QStringList>
#include <QTextStream>
#include <memory>
#include <optional>

class Form1;

// What the command line `rukanta [PATH]` asks for: to end at once with a
// status (help, version and errors are printed then), or a window on `path`
// (empty for the current folder).
struct StartRequest {
    std::optional<int> exitStatus;
    QString path;   // absolute and clean
    QString given;  // as typed, for messages
};

// Reads the arguments, the program's name first. Qt's own options (such as
// -platform NAME or -reverse) are accepted and left to Qt, so the reading
// is the same before and after the application has taken them out.
StartRequest readCommandLine(const QStringList& arguments, QTextStream& out, QTextStream& err);

// The picture a request names, read from now on, on a thread of its own,
// for the window as it starts; none for a folder or no path.
std::unique_ptr<picture::Preloader::ReadBegun> beginReading(const StartRequest& request);

// The window the command line started, or none when the program is to end at
// once with `exitStatus`.
struct Start {
    std::unique_ptr<Form1> window;
    int exitStatus = 0;
};

// Reads the arguments and, unless the program is to end, shows the window: on
// a PATH that is a folder it starts there, on a file it starts in the file's
// folder with the file chosen, taking `picture` where it was begun for that file.
Start startFromCommandLine(const QStringList& arguments, platform::Services services, QTextStream& out,
                           QTextStream& err, const picture::Preloader::ReadBegun* picture = nullptr);
