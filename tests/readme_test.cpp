// The README's tables of options and keys say what `spritedemo --help` says:
// the same options with the same values, taken by the same frontends, and
// the same keys doing the same in the same frontends.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "frontend/frontends.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string trimmed(const std::string& s) {
    const size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// "window, terminal" as a sorted list of the names this build has a
// frontend for (the web page's are not in the native program's help).
std::string frontends_in(const std::string& list) {
    std::vector<std::string> names;
    std::istringstream in(list);
    for (std::string name; std::getline(in, name, ',');) {
        name = trimmed(name);
        if (frontend::find(name) != nullptr) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
    return joined;
}

// "--scale N (window)" or "--stats": an option as a line of the comparison.
std::string option_line(const std::string& head, const std::string& takers) {
    return takers.empty() ? head : head + " (" + takers + ")";
}

// Splits "Alt+Enter   full screen on and off (window)" at the run of spaces
// after the head; the rest is "" when there is none.
std::pair<std::string, std::string> head_and_rest(const std::string& line) {
    const size_t gap = line.find("  ", 2);
    if (gap == std::string::npos) return {trimmed(line), ""};
    return {trimmed(line.substr(0, gap)), trimmed(line.substr(gap))};
}

// The last "(...)" of `text`, with `text` cut before it.
std::string take_takers(std::string& text) {
    if (text.empty() || text.back() != ')') return "";
    const size_t open = text.rfind('(');
    if (open == std::string::npos) return "";
    std::string takers = text.substr(open + 1, text.size() - open - 2);
    text = trimmed(text.substr(0, open));
    return takers;
}

struct Help {
    std::vector<std::string> options;  // option_line of each option
    std::vector<std::string> keys;     // "Ctrl+C: quit (terminal, window)"
};

Help read_help(const std::string& usage) {
    Help help;
    enum { general, frontend_options, keys } section = general;
    std::string head, text;
    auto finish_option = [&] {
        if (head.empty()) return;
        const std::string takers = section == frontend_options ? frontends_in(take_takers(text)) : "";
        help.options.push_back(option_line(head, takers));
        head.clear();
    };
    for (const std::string& line : lines_of(usage)) {
        if (line == "frontend options:" || line.starts_with("keys:")) {
            finish_option();
            section = line.starts_with("keys:") ? keys : frontend_options;
        } else if (section == keys && line.starts_with("  ")) {
            auto [key, action] = head_and_rest(line);
            const std::string takers = frontends_in(take_takers(action));
            help.keys.push_back(key + ": " + action + " (" + takers + ")");
        } else if (line.starts_with("  -")) {
            finish_option();
            std::tie(head, text) = head_and_rest(line);
        } else if (line.starts_with("    ")) {
            text += (text.empty() ? "" : " ") + trimmed(line);
        }
    }
    finish_option();
    std::sort(help.options.begin(), help.options.end());
    std::sort(help.keys.begin(), help.keys.end());
    return help;
}

// The rows of the table under the README's heading `heading`, each as its
// cells (a `\|` inside a cell is a '|' of the cell's text), without the
// header and the separator rows.
std::vector<std::vector<std::string>> readme_table(const std::string& heading) {
    std::ifstream in(SPRITEDEMO_SOURCE_DIR "/README.md");
    EXPECT_TRUE(in) << "cannot read README.md";
    std::vector<std::vector<std::string>> rows;
    bool under = false;
    int row = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("## ")) under = line == "## " + heading;
        if (!under || !line.starts_with("|")) continue;
        if (row++ < 2) continue;  // the header and |---|---|
        std::vector<std::string> cells;
        std::string cell;
        for (size_t i = 1; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
                cell += '|';
                ++i;
            } else if (line[i] == '|') {
                cells.push_back(trimmed(cell));
                cell.clear();
            } else {
                cell += line[i];
            }
        }
        rows.push_back(cells);
    }
    return rows;
}

std::string without_backticks(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '`'), s.end());
    return s;
}

TEST(Readme, TheOptionTableIsTheHelpsOptions) {
    const Help help = read_help(app::usage());
    ASSERT_GT(help.options.size(), 10u) << app::usage();
    std::vector<std::string> readme;
    for (const auto& cells : readme_table("Options")) {
        ASSERT_EQ(cells.size(), 3u) << "an option row has three cells";
        readme.push_back(option_line(without_backticks(cells[0]), frontends_in(cells[1])));
    }
    std::sort(readme.begin(), readme.end());
    EXPECT_EQ(readme, help.options);
}

TEST(Readme, TheKeyTableIsTheHelpsKeys) {
    const Help help = read_help(app::usage());
    ASSERT_GE(help.keys.size(), 3u) << app::usage();
    std::vector<std::string> readme;
    for (const auto& cells : readme_table("Keys")) {
        ASSERT_EQ(cells.size(), 3u) << "a key row has three cells";
        // A row for frontends this build has not (the web page) is not in its help.
        const std::string takers = frontends_in(cells[1]);
        if (!takers.empty()) readme.push_back(cells[0] + ": " + cells[2] + " (" + takers + ")");
    }
    std::sort(readme.begin(), readme.end());
    EXPECT_EQ(readme, help.keys);
}

}  // namespace
