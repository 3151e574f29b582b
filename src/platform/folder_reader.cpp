// SPDX-License-Identifier: MIT
#include "platform/folder_reader.h"

#include "base/file_names.h"

namespace platform {

// Keeps what opendir gives even when that is null, so a failed open shows in isOpen(), which must
// be asked before next() or fd().
FolderReader::FolderReader(const QString& folder) : dir_(::opendir(encodeFileName(folder).constData())) {}

const dirent* FolderReader::next()
{
    while (const dirent* entry = ::readdir(dir_.get())) {
        const char* name = entry->d_name;
        // Each test stops at the name's closing zero: "." and ".." are left out, ".git" and "..a"
        // are kept.
        const bool selfOrParent = name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
        if (!selfOrParent)
            return entry;
    }
    return nullptr;
}

} // namespace platform
