// Small file-system helpers the packages share: the error of a system call
// that failed on a path, and folders only their owner may enter.
#ifndef TESSALY_BASE_FILES_H_
#define TESSALY_BASE_FILES_H_

#include <string>
#include <string_view>

#include "tessaly/base/error.h"

namespace tessaly {

// "OPERATION PATH: message" of the errno value `code`, a plain error.
Error SystemError(std::string_view operation, std::string_view path, int code);

// Makes `folder` and every missing parent, each with mode 0700; folders
// that exist already are left as they are. A SystemError of mkdir names
// the first level that could not be made, or that is there but no folder.
Status MakePrivateFolder(const std::string& folder);

}  // namespace tessaly

#endif  // TESSALY_BASE_FILES_H_
