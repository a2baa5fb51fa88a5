// SPDX-License-Identifier: MIT
// --summary in a build that leaves it out: a static build (the boot
// stick's), for which Debian's JSON reader has no static library. The logs
// are summarised wherever sccio is installed.
#include "common/error_line.h"
#include "station/exit_status.h"
#include "station/i18n.h"
#include "summary/summary.h"

namespace sccio::diagnose {

int summarise(const std::vector<const char*>&, const SummaryOptions&, bool (*)(), int (*)()) {
    error_line(
        _("--summary is not part of this build of the program; summarise the logs where "
          "sccio is installed"));
    return USAGE;
}

}  // namespace sccio::diagnose
