// SPDX-License-Identifier: MIT
// The rows of a table that may have a row per board: held, when they are
// few, or made one at a time as they are asked for, from what the summary
// keeps of the boards. A million boards are never a million rows at once.
#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace sccio::summary {

template <typename Row>
class Rows {
public:
    Rows() = default;
    // Rows held.
    Rows(std::vector<Row> rows)  // NOLINT(google-explicit-constructor): a table is its rows
        : size_(rows.size()) {
        auto held = std::make_shared<const std::vector<Row>>(std::move(rows));
        row_ = [held](std::size_t i) { return (*held)[i]; };
    }
    // size rows, row(i) the i-th, made when asked for.
    Rows(std::size_t size, std::function<Row(std::size_t)> row)
        : size_(size), row_(std::move(row)) {}

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Row operator[](std::size_t i) const { return row_(i); }

    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Row;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Row;
        iterator() = default;
        iterator(const Rows* rows, std::size_t at) : rows_(rows), at_(at) {}
        Row operator*() const { return (*rows_)[at_]; }
        iterator& operator++() {
            ++at_;
            return *this;
        }
        iterator operator++(int) {
            iterator was = *this;
            ++at_;
            return was;
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

    private:
        const Rows* rows_ = nullptr;
        std::size_t at_ = 0;
    };
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size_}; }

private:
    std::size_t size_ = 0;
    std::function<Row(std::size_t)> row_;
};

}  // namespace sccio::summary
