/* SPDX-FileCopyrightText: 2026 The bucketmap authors */
/* SPDX-License-Identifier: MIT */

// Test-side control of the heap as the library sees it.
//
// Test executables link with -Wl,--wrap=malloc -Wl,--wrap=free, so every
// malloc/free call made from the statically linked library (and from the
// test's own objects) goes through the wrappers here. Against the shared
// libraries, whose calls --wrap cannot reach, the support points the
// libraries' malloc and free slots at the same wrappers before main. The
// library itself has no hooks: this works only because of how the tests are
// linked and started.
#ifndef BUCKETMAP_TESTS_ALLOC_CONTROL_H
#define BUCKETMAP_TESTS_ALLOC_CONTROL_H

#include <cstddef>
#include <cstdint>

namespace alloc_control {

// One heap call, as a recording sees it: a successful malloc of `size` bytes
// at `block`, or a free of the non-null `block` (size 0).
struct Event {
    bool is_free;
    size_t size;
    void *block;
};

// Number of malloc calls seen so far (failed ones included).
int64_t calls();
// Successful mallocs minus frees of non-null pointers, since the start.
int64_t live();
// Make the n-th malloc call from now fail (1 = the very next one); 0 disarms.
// Only that one call fails.
void fail_nth(int64_t n);
// Make every malloc call fail until disarmed with fail_nth(0).
void fail_all();
// Records every successful malloc and every free of a non-null pointer into
// buffer[0, capacity), counting them in *count (which goes on past capacity);
// a null buffer stops the recording. The buffer is the caller's, so that a
// recording allocates nothing.
void record(Event *buffer, size_t capacity, size_t *count);

// Measures what happens between its construction and a query: calls made,
// allocations not yet freed. Disarms any pending failure when destroyed.
class Scope {
public:
    Scope() : calls0_(alloc_control::calls()), live0_(alloc_control::live()) {}
    ~Scope() { fail_nth(0); }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;
    int64_t calls() const { return alloc_control::calls() - calls0_; }
    int64_t live() const { return alloc_control::live() - live0_; }

private:
    int64_t calls0_;
    int64_t live0_;
};

}  // namespace alloc_control

#endif
