#include "alloc_control.h"

#include <cstddef>

extern "C" {
void *__real_malloc(size_t size);
void __real_free(void *ptr);
void *__wrap_malloc(size_t size);
void __wrap_free(void *ptr);
}

namespace {
// Plain counters: the tests are single-threaded.
int64_t g_calls = 0;
int64_t g_live = 0;
int64_t g_fail_at = 0;  // call number that fails; 0 none
bool g_fail_all = false;
}  // namespace

extern "C" void *__wrap_malloc(size_t size) {
    ++g_calls;
    if (g_fail_all || g_calls == g_fail_at) {
        return nullptr;
    }
    void *p = __real_malloc(size);
    if (p != nullptr) {
        ++g_live;
    }
    return p;
}

extern "C" void __wrap_free(void *ptr) {
    if (ptr != nullptr) {
        --g_live;
    }
    __real_free(ptr);
}

namespace alloc_control {

int64_t calls() {
    return g_calls;
}
int64_t live() {
    return g_live;
}

void fail_nth(int64_t n) {
    g_fail_all = false;
    g_fail_at = n > 0 ? g_calls + n : 0;
}

void fail_all() {
    g_fail_all = true;
}

}  // namespace alloc_control
