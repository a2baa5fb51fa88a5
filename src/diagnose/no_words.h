// SPDX-License-Identifier: MIT
// Put before every source of the diagnosis's core by its build: the core
// holds no words and writes no format. A call into the message catalogue,
// the JSON libraries or the terminal database does not compile here; the
// sentences are made in src/station/wording.cpp, the record and the stream
// in src/station.
#pragma once

#pragma GCC poison gettext dgettext dcgettext ngettext dngettext dcngettext textdomain
#pragma GCC poison bindtextdomain nlohmann simdjson setupterm tigetstr tputs
