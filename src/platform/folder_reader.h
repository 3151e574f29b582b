// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <dirent.h>
#include <memory>

namespace platform {

// The entries of one folder, "." and ".." left out, read while the reader
// lives. `fd` is the open folder, for the *at() calls on its entries.
class FolderReader {
public:
    explicit FolderReader(const QString& folder);

    bool isOpen() const { return dir_ != nullptr; }
    int fd() const { return ::dirfd(dir_.get()); }
    // The next entry; nullptr after the last.
    const dirent* next();

private:
    struct Closer {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };
    std::unique_ptr<DIR, Closer> dir_;
};

} // namespace platform
