// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// A host of the C++ layer built with -fno-exceptions (.ci/headers.sh): it
// uses both containers on both kinds of memory and checks what they hold,
// then makes one call fail, as the argument says, and checks that the
// failure reaches the handler: the host's own (this file replaces it),
// unless the build defines HOST_DEFAULT_HANDLER, when the header's default
// must print the reason and abort.
//   noexcept_host use       every call, no failure: exit 0
//   noexcept_host at        at() of an absent key
//   noexcept_host reserve   reserve() past max_bucket_count()
//   noexcept_host memory    an insert whose memory runs out
#if defined(__cpp_exceptions)
#error "noexcept_host.cpp is the -fno-exceptions host: build it with -fno-exceptions"
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory_resource>
#include <string>
#include <utility>
#include <vector>

#if !defined(HOST_DEFAULT_HANDLER)
// The host's handler: reports the failure and ends the program with a code
// of its own, so that the CI step tells it from the default's abort.
[[noreturn]] void host_failure(int kind, const char *what) noexcept;
#define BUCKETMAP_CXX_FAILURE(kind, what) host_failure(static_cast<int>(kind), what)
#endif

#include <bucketmap.hpp>

#if !defined(HOST_DEFAULT_HANDLER)
[[noreturn]] void host_failure(int kind, const char *what) noexcept {
    static const char *const names[] = {"bad_alloc", "length_error", "out_of_range"};
    const bool known = kind >= 0 && kind < 3;
    std::printf("host handler: %s: %s\n", known ? names[kind] : "unknown kind", what);
    std::fflush(stdout);
    std::_Exit(known ? 3 : 4);
}
static_assert(static_cast<int>(bucketmap_cxx::failure::bad_alloc) == 0 &&
                  static_cast<int>(bucketmap_cxx::failure::length_error) == 1 &&
                  static_cast<int>(bucketmap_cxx::failure::out_of_range) == 2,
              "the handler's names follow bucketmap_cxx::failure");
#endif

namespace {

// A resource that gives out a fixed number of blocks and then fails (it
// cannot throw here: it returns what the upstream would not).
class Running_out : public std::pmr::memory_resource {
public:
    explicit Running_out(int blocks) : left_(blocks) {}

private:
    void *do_allocate(std::size_t bytes, std::size_t alignment) override {
        if (left_-- <= 0) {
            return nullptr;
        }
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    void do_deallocate(void *block, std::size_t bytes, std::size_t alignment) override {
        std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
    }
    bool do_is_equal(const std::pmr::memory_resource &other) const noexcept override { return this == &other; }
    int left_;
};

int use(std::pmr::memory_resource *memory) {
    int failures = 0;
    bucketmap_cxx::unordered_map<std::string, int> m(0, {}, {}, memory);
    for (int i = 0; i < 1000; ++i) {
        m.emplace("key " + std::to_string(i), i);
    }
    m.try_emplace("key 5", 50);
    m.insert_or_assign("key 6", 60);
    m["key 7"] = 70;
    failures += m.size() != 1000 || m.at("key 5") != 5 || m.at("key 6") != 60 || m.at("key 7") != 70;
    failures += m.erase("key 8") != 1 || m.count("key 8") != 0 || !m.contains("key 9");
    bucketmap_cxx::unordered_map<std::string, int> copy(m);
    failures += !(copy == m);
    bucketmap_cxx::unordered_map<std::string, int> moved(std::move(copy));
    failures += moved.size() != 999;
    m.reserve(5000);
    failures += m.bucket_count() < 5000;
    bucketmap_cxx::unordered_multimap<int, std::string> mm(0, {}, {}, memory);
    for (int i = 0; i < 300; ++i) {
        mm.emplace(i % 10, std::to_string(i));
    }
    failures += mm.count(3) != 30 || mm.erase(3) != 30 || mm.size() != 270;
    long sum = 0;
    for (const auto &e : mm) {
        sum += e.first;
    }
    failures += sum != 30L * (0 + 1 + 2 + 4 + 5 + 6 + 7 + 8 + 9);  // 30 of each key but 3
    m.clear();
    failures += !m.empty();
    return failures;
}

}  // namespace

int main(int argc, char **argv) {
    const char *mode = argc > 1 ? argv[1] : "use";
    if (std::strcmp(mode, "use") == 0) {
        std::pmr::unsynchronized_pool_resource resource;
        const int failures = use(nullptr) + use(&resource);
        std::printf("noexcept host: %d failures\n", failures);
        return failures == 0 ? 0 : 1;
    }
    if (std::strcmp(mode, "at") == 0) {
        bucketmap_cxx::unordered_map<int, int> m;
        m.emplace(1, 1);
        std::printf("at: %d\n", m.at(2));
    } else if (std::strcmp(mode, "reserve") == 0) {
        bucketmap_cxx::unordered_map<int, int> m;
        m.reserve(m.max_bucket_count() + 1);
        std::printf("reserve: %zu buckets\n", m.bucket_count());
    } else if (std::strcmp(mode, "memory") == 0) {
        Running_out resource(3);
        bucketmap_cxx::unordered_map<int, int> m(0, {}, {}, &resource);
        for (int i = 0; i < 100; ++i) {
            m.emplace(i, i);
        }
        std::printf("memory: %zu elements\n", m.size());
    } else {
        std::fprintf(stderr, "noexcept host: unknown mode %s\n", mode);
        return 2;
    }
    std::printf("noexcept host: the failure in %s came back without the handler\n", mode);
    return 1;
}
