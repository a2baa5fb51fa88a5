// SPDX-License-Identifier: MIT
// The one simulated board behind port_write/port_read in sccio-test-sim and
// in the tests.
#pragma once

#include "model/board_model.h"

namespace sccio::model {

BoardModel& simulated_board() noexcept;

}  // namespace sccio::model
