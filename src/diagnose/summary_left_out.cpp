// SPDX-License-Identifier: MIT
// --summary in a build that leaves it out: a static build (the boot
// stick's), for which Debian's JSON reader has no static library. The logs
// are summarised wherever sccio is installed.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "i18n.h"
#include "summary.h"
#include "wording.h"
#include "write_all.h"

namespace sccio::diagnose {

int summarise(const std::vector<const char*>&, bool, bool (*)(), int (*)()) {
    write_all(STDERR_FILENO,
              std::string(program_invocation_short_name) + ": " +
                  _("--summary is not part of this build of the program; summarise the logs "
                    "where sccio is installed") +
                  "\n");
    return 2;
}

}  // namespace sccio::diagnose
