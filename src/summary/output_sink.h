// SPDX-License-Identifier: MIT
// Where an output's text goes: handed on in blocks of about a megabyte, so
// that no output is held whole (it may hold a row per board, a million).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace sccio::summary {

struct OutputSink {
    static constexpr std::size_t BLOCK = std::size_t{1} << 20;
    const std::function<bool(std::string&)>& flush;
    std::string text;
    bool delivered = true;  // false once flush refused a block

    // Hands the text on once it holds a block.
    void block_done() {
        if (text.size() >= BLOCK) send();
    }
    // Hands on what it holds; true while every block was delivered.
    bool send() {
        delivered = delivered && flush(text);
        text.clear();
        return delivered;
    }
};

}  // namespace sccio::summary
