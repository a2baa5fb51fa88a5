// SPDX-License-Identifier: MIT
// The board model behind port_write/port_read, described for a test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "model/board_model.h"
#include "model/simulated_board.h"

namespace sccio::testing {

// The simulated board, reset to the board that `faults` describes.
inline model::BoardModel& board_with(const std::string& faults) {
    model::BoardDescription description;
    EXPECT_EQ(model::parse_board_description(faults, description), "") << faults;
    model::BoardModel& board = model::simulated_board();
    board.reset(description);
    return board;
}

}  // namespace sccio::testing
