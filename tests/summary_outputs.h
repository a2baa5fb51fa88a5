// SPDX-License-Identifier: MIT
// The summary's outputs read back as a program reads them: the elements of
// its page with their attributes, its CSV as rows of fields.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

namespace sccio::testing {

// The attributes of each element of a kind with the class given (both
// regular expressions), in order.
inline std::vector<std::map<std::string, std::string>> elements(const std::string& html,
                                                                const std::string& tag,
                                                                const std::string& cls) {
    std::vector<std::map<std::string, std::string>> out;
    const std::regex element("<" + tag + " class=\"" + cls + "\"([^>]*)>");
    const std::regex attribute("([a-z-]+)=\"([^\"]*)\"");
    for (auto e = std::sregex_iterator(html.begin(), html.end(), element);
         e != std::sregex_iterator(); ++e) {
        std::map<std::string, std::string> attributes;
        const std::string inside = (*e)[1];
        for (auto a = std::sregex_iterator(inside.begin(), inside.end(), attribute);
             a != std::sregex_iterator(); ++a)
            attributes[(*a)[1]] = (*a)[2];
        out.push_back(attributes);
    }
    return out;
}

// CSV (RFC 4180, fields separated by separator) split into rows of fields;
// every row, the last too, ends with CRLF.
inline std::vector<std::vector<std::string>> csv_rows(const std::string& text,
                                                      char separator = ',') {
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == separator) {
            rows.back().push_back(field);
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            rows.back().push_back(field);
            field.clear();
            rows.emplace_back();
            ++i;
        } else {
            field += c;
        }
    }
    EXPECT_TRUE(rows.back().empty() && field.empty()) << "the last row ends with CRLF";
    rows.pop_back();
    return rows;
}

}  // namespace sccio::testing
