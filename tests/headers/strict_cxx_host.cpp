// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// A host of the C++ layer built with the strictest warnings and -Werror at
// C++17 and C++20 (.ci/headers.sh): every member of both containers is
// instantiated, with std::string keys, a transparent hash, a pmr resource and
// (in C++20) the span overloads, as a host compiles them.
#include <bucketmap.hpp>

#include <cstdio>
#include <memory_resource>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Runs the map through use_map and the multimap through use_multi, counts the checks that do not
// hold, and turns the total into the exit code. use_map runs twice, with a null memory resource
// and then with a pool, and the same steps must hold for both. The checks expect the contents left
// by the inserts and erases before them, so moving a step changes the expected counts.
struct TextHash {
    using is_transparent = void;
    // Strings, literals and views all arrive as a string_view, so equal text hashes alike
    // whichever form the caller holds.
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
struct TextEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

using Map = bucketmap_cxx::unordered_map<std::string, int, TextHash, TextEqual>;
using Multi = bucketmap_cxx::unordered_multimap<int, std::string>;

int use_map(std::pmr::memory_resource *memory) {
    int failures = 0;
    Map m(memory);
    m.reserve(16);
    m.emplace("one", 1);
    m.insert(Map::value_type("two", 2));
    const Map::value_type three("three", 3);
    m.insert(three);
    m.insert(m.cend(), Map::value_type("four", 4));
    m.emplace_hint(m.cbegin(), "five", 5);
    m.try_emplace("six", 6);
    m.insert_or_assign("one", 11);
    m["seven"] = 7;
    m.insert({{"eight", 8}, {"nine", 9}});
    const std::vector<std::pair<std::string, int>> more = {{"ten", 10}, {"eleven", 11}};
    failures += m.insert_many(more.begin(), more.end()) != 2;
    m.insert(more.begin(), more.end());
    // Nine keys from "one" to "nine" plus the two of insert_many make 11; the repeated range
    // insert adds none, and insert_or_assign has replaced the 1 of "one" by 11.
    failures += m.at("one") != 11 || m.size() != 11 || m.empty();
    failures += !m.contains(std::string_view("two")) || m.count("two") != 1;
    failures += m.find(std::string_view("three")) == m.end() || m.equal_range("four").first == m.end();
    const Map &view = m;
    failures += view.at("five") != 5 || view.find("five") == view.cend() || view.equal_range("x").first != view.end();
    const std::string keys[3] = {"one", "two", "none"};
    Map::iterator out[3];
    m.find_many(keys, 3, out);
    Map::const_iterator const_out[3];
    view.find_many(keys, 3, const_out);
    failures += out[2] != m.end() || const_out[0] != out[0];
#if defined(__cpp_lib_span)
    m.find_many(std::span<const std::string>(keys), std::span<Map::iterator>(out));
    failures += m.erase_many(std::span<const std::string>(keys).first(1)) != 1;
#endif
    // Starts at keys + 1 because the span branch, where compiled, has already erased "one"; of
    // "two" and "none" only the first is present, hence 1.
    failures += m.erase_many(keys + 1, 2) != 1;
    failures += m.erase("six") != 1;
    m.erase(m.begin());
    m.erase(m.cbegin(), std::next(m.cbegin()));
    failures += erase_if(m, [](const Map::value_type &v) { return v.second > 9; }) == 0;
    Map copy(m);
    Map moved(std::move(copy));
    copy = moved;
    moved = std::move(copy);
    copy = {{"x", 1}};
    swap(copy, moved);
    failures += !(copy == copy) || (copy != copy) || moved.size() != 1;
    const bucketmap_stats stats = m.stats();
    failures += stats.count != m.size() || m.bucket_count() < m.size() || m.load_factor() > m.max_load_factor();
    failures += m.resource() != memory;
    (void)m.hash_function()("a");
    (void)m.key_eq()("a", "a");
    (void)m.max_size();
    // Values are added through const iterators and taken away through the range-for, so a
    // remainder means the two walks differed.
    int sum = 0;
    for (auto it = view.cbegin(); it != view.cend(); it++) {
        sum += it->second;
    }
    for (const auto &entry : m) {
        sum -= entry.second;
    }
    failures += sum != 0;
    m.clear();
    return failures;
}

int use_multi() {
    int failures = 0;
    Multi m{{1, "a"}, {1, "b"}, {2, "c"}};
    m.emplace(1, "d");
    // The newest element of a key comes first: "d", emplaced last, heads the run of key 1.
    failures += m.count(1) != 3 || m.equal_range(1).first->second != "d" || m.find(2) == m.end();
    const int keys[2] = {1, 3};
    Multi::iterator out[2];
    m.find_many(keys, 2, out);
    // The order matters: key 1 gives up three elements and the absent 3 none, then erasing 2 takes
    // the last one, and only then is m empty.
    failures += m.erase_many(keys, 2) != 3 || m.erase(2) != 1 || !m.empty();
    Multi copy(m);
    failures += copy != m;
    return failures;
}

}  // namespace

int main() {
    // Must outlive map below, whose allocator is made from it; locals are destroyed in reverse
    // order, so it is declared first.
    std::pmr::unsynchronized_pool_resource resource;
    int failures = use_map(nullptr) + use_map(&resource) + use_multi();
    const bucketmap_allocator allocator = bucketmap_cxx::allocator_for(&resource);
    bucketmap_cxx::map_ptr map(bucketmap_create_with(&allocator));
    bucketmap_cxx::pool_ptr pool(bucketmap_pool_create());
    bucketmap_cxx::table_ptr table;
    failures += map == nullptr || pool == nullptr || table != nullptr;
    std::printf("strict C++ layer host: %d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
