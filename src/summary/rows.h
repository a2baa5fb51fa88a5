// SPDX-License-Identifier: MIT
// The rows of a table that may have a row per board: held, when they are
// few, or made one at a time as they are asked for, from what the summary
// keeps of the boards. A million boards are never a million rows at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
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
    // The same, made a block at a time by workers at once (row may be
    // called from several threads at once): the block of the row asked for.
    Rows(std::size_t size, std::function<Row(std::size_t)> row, std::size_t workers)
        : size_(size), row_(std::move(row)), workers_(workers), made_(std::make_shared<Made>()) {}

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // A row; rows are asked for by one thread at a time.
    Row operator[](std::size_t i) const {
        if (!made_) return row_(i);
        Made& m = *made_;
        if (m.rows.empty() || i < m.first || i - m.first >= m.rows.size()) make(i - i % BLOCK);
        return m.rows[i - m.first];
    }

    // The rows' text, in order: format(out, i, row) appends row i's to
    // out. A block of rows at a time, each worker making and formatting a
    // share of them with a copy of format of its own (rows made by
    // workers), or every row here; each share's text is handed to take in
    // order. False once take is.
    template <typename Format>
    bool write(const Format& format, const std::function<bool(std::string&)>& take) const {
        const std::size_t workers = made_ ? workers_ : 1;
        std::vector<std::string> texts(workers);
        for (std::size_t first = 0; first < size_; first += TEXT_BLOCK) {
            const std::size_t n = std::min(TEXT_BLOCK, size_ - first);
            const auto share = [&](std::size_t w) {
                Format own = format;
                for (std::size_t i = first + n * w / workers; i < first + n * (w + 1) / workers;
                     ++i)
                    own(texts[w], i, row_(i));
            };
            std::vector<std::thread> threads;
            for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(share, w);
            share(0);
            for (std::thread& t : threads) t.join();
            for (std::string& text : texts) {
                if (!take(text)) return false;
                text.clear();
            }
        }
        return true;
    }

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
    static constexpr std::size_t BLOCK = 1 << 15;
    static constexpr std::size_t TEXT_BLOCK = 1 << 14;  // rows of text held at once
    struct Made {
        std::size_t first = 0;
        std::vector<Row> rows;
    };
    // The block of rows from first, each worker a share of them.
    void make(std::size_t first) const {
        Made& m = *made_;
        m.first = first;
        m.rows.assign(std::min(BLOCK, size_ - first), Row{});
        const auto share = [&](std::size_t w) {
            for (std::size_t j = w; j < m.rows.size(); j += workers_) m.rows[j] = row_(first + j);
        };
        std::vector<std::thread> threads;
        for (std::size_t w = 1; w < workers_; ++w) threads.emplace_back(share, w);
        share(0);
        for (std::thread& t : threads) t.join();
    }

    std::size_t size_ = 0;
    std::function<Row(std::size_t)> row_;
    std::size_t workers_ = 1;
    std::shared_ptr<Made> made_;  // the block made last, shared by the copies
};

}  // namespace sccio::summary
