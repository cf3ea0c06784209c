// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// wordcount: counts the words of a text file in a bucketmap::unordered_map
// and prints the five most frequent (by count, ties in alphabetical order),
// then the number of words and of distinct words.
//
//     wordcount [FILE]
//
// Without FILE it reads the text shipped beside this source. A word is a run
// of ASCII letters, with apostrophes inside it ("don't"), folded to lower
// case: the rules of wordfreq, the C example.
//
// The map owns its keys and values, so there is nothing to free by hand; it
// uses std::hash<std::string>, which is fine for a text we ship. A program
// counting words from untrusted input would give it a keyed hash instead
// (see wordfreq.c and docs/untrusted-keys.md).
#include <bucketmap.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#ifndef WORDCOUNT_DEFAULT_TEXT
#define WORDCOUNT_DEFAULT_TEXT "gettysburg.txt"
#endif

namespace {

constexpr std::size_t kTopWords = 5;

bool is_letter(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

// Adds every word of text to counts; returns the number of words.
std::size_t count_words(const std::string &text, bucketmap::unordered_map<std::string, std::size_t> &counts) {
    std::size_t words = 0;
    std::string word;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        // An apostrophe belongs to a word only between two letters.
        const bool inside =
            is_letter(c) || (c == '\'' && !word.empty() && i + 1 < text.size() && is_letter(text[i + 1]));
        if (inside) {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!word.empty()) {
            ++counts[word];
            ++words;
            word.clear();
        }
    }
    return words;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 2) {
        std::cerr << "usage: " << argv[0] << " [FILE]\n";
        return 2;
    }
    const char *path = argc == 2 ? argv[1] : WORDCOUNT_DEFAULT_TEXT;
    std::FILE *in = std::fopen(path, "rb");
    if (in == nullptr) {
        std::cerr << "wordcount: cannot open '" << path << "'\n";
        return 1;
    }
    // A read error (a directory opens, then fails to read) is an error, not
    // an empty text.
    std::string text;
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
        text.append(buffer, n);
    }
    const int read_error = std::ferror(in) != 0 ? errno : 0;
    std::fclose(in);
    if (read_error != 0) {
        std::cerr << "wordcount: cannot read '" << path << "': " << std::strerror(read_error) << '\n';
        return 1;
    }

    bucketmap::unordered_map<std::string, std::size_t> counts;
    const std::size_t words = count_words(text, counts);

    // The walk order of a hash map is unspecified: sort for a fixed output.
    std::vector<std::pair<std::string, std::size_t>> top(counts.begin(), counts.end());
    std::sort(top.begin(), top.end(), [](const auto &a, const auto &b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    top.resize(std::min(top.size(), kTopWords));

    std::cout << "most frequent words in " << path << ":\n";
    for (const auto &[word, count] : top) {
        std::cout << "  " << word << std::string(word.size() < 12 ? 12 - word.size() : 1, ' ') << ' ' << count << '\n';
    }
    std::cout << "words: " << words << "\ndistinct words: " << counts.size() << '\n';
    return 0;
}
