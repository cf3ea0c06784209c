// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// A host of the C++ layer: exits 0 only when every result is as documented.
#include <bucketmap.hpp>

#include <cstdio>
#include <memory_resource>
#include <string>

namespace {

// Runs the C++ containers through a word count and a multimap with repeated keys. The word count
// runs twice, once with a null resource and once on a pmr pool, and must give the same results
// both times. Failures accumulate in this counter and decide the exit status.
int failures = 0;

void check(bool ok, const char *what, int line) {
    if (!ok) {
        std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, line, what);
        ++failures;
    }
}
#define CHECK(cond) check((cond), #cond, __LINE__)

// Counts words on the container's own pool and on a pmr resource.
void count_words(std::pmr::memory_resource *memory) {
    bucketmap_cxx::unordered_map<std::string, int> counts(memory);
    const char *const words[] = {"to", "be", "or", "not", "to", "be"};
    for (const char *word : words) {
        // An absent word is first added with the value 0, so its first increment gives 1.
        ++counts[word];
    }
    CHECK(counts.size() == 4);
    CHECK(counts.at("to") == 2 && counts.at("not") == 1);
    CHECK(counts.erase("be") == 1 && !counts.contains("be"));
    int total = 0;
    for (const auto &entry : counts) {
        total += entry.second;
    }
    // "be" is gone, which leaves "to" with 2 and "or" and "not" with 1 each.
    CHECK(total == 4);
}

void keep_equal_keys() {
    bucketmap_cxx::unordered_multimap<int, std::string> m{{1, "old"}, {2, "two"}, {1, "new"}};
    CHECK(m.count(1) == 2);
    CHECK(m.equal_range(1).first->second == "new");  // newest first
    const int keys[2] = {1, 3};
    // One result slot for each key passed to find_many, in the same order.
    decltype(m)::iterator found[2];
    m.find_many(keys, 2, found);
    // Key 3 was never inserted, so its slot holds end().
    CHECK(found[0] == m.find(1) && found[1] == m.end());
    // Both elements of key 1 go and key 3 adds nothing to the count, leaving only {2, "two"}.
    CHECK(m.erase_many(keys, 2) == 2 && m.size() == 1);
}

}  // namespace

int main() {
    count_words(nullptr);
    // Declared outside count_words so that it outlives the container that allocates from it.
    std::pmr::unsynchronized_pool_resource resource;
    count_words(&resource);
    keep_equal_keys();
    bucketmap_cxx::map_ptr map(bucketmap_create());
    CHECK(map != nullptr);
    if (failures != 0) {
        std::fprintf(stderr, "c++ layer consumer: %d check(s) failed\n", failures);
        return 1;
    }
    std::puts("c++ layer consumer: unordered_map, unordered_multimap and map_ptr ok");
    return 0;
}
