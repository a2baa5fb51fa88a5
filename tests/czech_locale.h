// SPDX-License-Identifier: MIT
// A fixture for tests of the words in Czech.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "station/wording.h"

namespace sccio::testing {

// The Czech locale compiled for the tests, and the catalogue of the build.
class Czech : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("LOCPATH", SCCIO_TEST_LOCPATH, 1);
        station::bind_wording(SCCIO_TEST_LOCALEDIR);
        ASSERT_NE(std::setlocale(LC_ALL, "cs_CZ.UTF-8"), nullptr) << "no Czech locale";
    }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

}  // namespace sccio::testing
