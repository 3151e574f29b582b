// SPDX-License-Identifier: MIT
// The launch benchmark's baseline for HEIF, which Qt reads through no plugin
// here: plain_heif_viewer FILE decodes FILE's primary picture through
// libheif, scales it smoothly to the size the viewer shows it at and shows
// it as plain_viewer does.
#include "plain_window.h"

#include <QApplication>
#include <QFile>
#include <libheif/heif.h>

namespace {

QImage decoded(const QString& path)
{
    heif_context* context = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    QImage picture;
    if (heif_context_read_from_file(context, QFile::encodeName(path).constData(), nullptr).code == heif_error_Ok
        && heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok
        && heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code
            == heif_error_Ok) {
        int stride = 0;
        const uint8_t* pixels = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
        const QImage whole(pixels, heif_image_get_width(image, heif_channel_interleaved),
                           heif_image_get_height(image, heif_channel_interleaved), stride, QImage::Format_RGB888);
        picture = whole.scaled(plain::shownSize(whole.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    heif_image_release(image);
    heif_image_handle_release(handle);
    heif_context_free(context);
    return picture;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const auto window = plain::windowShowing(decoded(QApplication::arguments().value(1)));
    return QApplication::exec();
}
