/*
 * Holds the one out-of-line destructor of each project error type. Each header included here
 * declares one of them, so a new error type needs its header and a defaulted destructor here.
 */
#include "common/error.h"

#include "common/descriptors.h"
#include "common/files.h"
#include "common/json.h"
#include "common/padded_file.h"
#include "common/paths.h"
#include "common/regex.h"

namespace korvane {

Error::~Error() = default;
IoError::~IoError() = default;
ShortageError::~ShortageError() = default;
FileChangedError::~FileChangedError() = default;
JsonError::~JsonError() = default;
Utf8Error::~Utf8Error() = default;
PathError::~PathError() = default;
UnsafeLinkError::~UnsafeLinkError() = default;
NotHandedError::~NotHandedError() = default;
RegexError::~RegexError() = default;

}  // namespace korvane
