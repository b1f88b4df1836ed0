#pragma once

// init_logging: the server's logging from its options. Records go to
// standard error and, with a log file, to that file as well.

#include <string>

#include "bin/args.h"
#include "util/result.h"

namespace quayside::bin {

// An operating-system error met while preparing the log file.
struct OsError {
  int code = 0;
  std::string path;

  // Os { code: 21, kind: EISDIR, message: "Is a directory" } (path "...")
  std::string debug_text() const;
};

// Picks the filter (the filter variable, else --log-level), the style and
// the output, opens the log file (parents created, appended or cleared,
// created readable by its owner only) and installs the set-up for every
// logger. Nothing is installed when it fails.
Result<Unit, OsError> init_logging(const Args& args);

}  // namespace quayside::bin
