// SPDX-License-Identifier: MIT
#include "app/codec_module.h"
#include "app/command_line.h"
#include "app/form1.h"
#include "base/file_names.h"
#include "platform/memory.h"

#include <QApplication>
#include <optional>

namespace {

// File names are bytes: a path that is not valid UTF-8 must still name its file.
QStringList argumentsOf(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(platform::decodeFileName(argv[i]));
    return arguments;
}

} // namespace

int main(int argc, char* argv[])
{
    platform::returnFreedMemory();
    QTextStream out(stdout);
    QTextStream err(stderr);
    // The whole command line is read before the window system is asked for
    // anything, so help, the version and every error need no display.
    const StartRequest early = readCommandLine(argumentsOf(argc, argv), out, err);
    if (early.exitStatus)
        return *early.exitStatus;
    // The picture named is read and decoded while the window is made.
    const std::unique_ptr<picture::Preloader::ReadBegun> picture = beginReading(early);

    std::optional<CodecModuleLoad> codecs;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("rukanta"));
    const Form1::FacesLoad faces;
    const Start start
        = startFromCommandLine(argumentsOf(argc, argv), platform::Services::desktop(), out, err, picture.get());
    err.flush();
    // The codecs load once the window has painted, beside nothing it needs.
    if (start.window)
        start.window->afterFirstPaint([&codecs] { codecs.emplace(); });
    // Start-up lets events run once the window shows; a window closed then
    // ends the program as it would later, where the event loop would not.
    return start.window && start.window->isVisible() ? QApplication::exec() : start.exitStatus;
}
