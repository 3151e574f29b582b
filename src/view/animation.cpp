// SPDX-License-Identifier: MIT
// An animated picture plays on the surfaces the way Image_Load drew its first
// frame: each frame becomes the source surface's picture, so C copies the
// frame on show, and is stretched over the display surface, which keeps its
// size and place. Gauges, caption and status line stay as the load left them.
#include "app/form1.h"
#include "base/error.h"
#include "view/load_failure.h"

void Module1::playFrames(const picture::Picture& first, const QString& path)
{
    frames_.play(
        first, [this](const picture::Picture& frame) { showFrame(frame); },
        [path](const QString& reason) { reportLoadFailure(path, reason); });
}

void Module1::showFrame(const picture::Picture& frame)
{
    platform::PictureBox* source = PicCtl[0];
    const picture::Picture before = source->heldPicture();
    source->setPicture(frame);
    try {
        drawSourceOnDisplay();
    } catch (const platform::Error&) {
        // The display keeps the frame before, and so does the source.
        source->setPicture(before);
        throw;
    }
}
