// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QString>
#include <sys/types.h>

namespace platform {

// Largest picture the loader decodes; a file whose header claims more fails
// before anything is allocated.
inline constexpr int pictureAllocationLimitMb = 512;

// Decodes the picture in the file at `path` in any format Qt can read here,
// turned as its EXIF orientation says and in sRGB. Opens regular files only,
// so a FIFO or device can never block it. Throws Error when there is no
// picture to be had.
QImage loadPicture(const QString& path);

// loadPicture that keeps the last picture it decoded and gives it again,
// without decoding, while the file is still the same one unchanged: same
// device and inode, size and change time.
class PictureLoader {
public:
    QImage load(const QString& path);

private:
    struct FileIdentity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        time_t changeSeconds = 0;
        long changeNanoseconds = 0;
        bool operator==(const FileIdentity& other) const;
    };
    FileIdentity lastIdentity_;
    QImage last_;
};

} // namespace platform
