// File-system steps shared by staging and installation: the project's common ones.
#pragma once

#include "common/files.h"

namespace tamsel {

using tavori::FileError;
using tavori::FileStatus;
using tavori::makeFolders;
using tavori::readFile;
using tavori::replaceAtomically;
using tavori::writeAll;

}  // namespace tamsel
