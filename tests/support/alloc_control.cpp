// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

#include "alloc_control.h"

#include <cstddef>

#if defined(BUCKETMAP_TESTS_SHARED_LIBS)
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#endif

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
alloc_control::Event *g_record = nullptr;
size_t g_record_capacity = 0;
size_t *g_record_count = nullptr;

void record_event(bool is_free, size_t size, void *block) {
    if (g_record != nullptr) {
        if (*g_record_count < g_record_capacity) {
            g_record[*g_record_count] = {is_free, size, block};
        }
        ++*g_record_count;
    }
}
}  // namespace

extern "C" void *__wrap_malloc(size_t size) {
    ++g_calls;
    if (g_fail_all || g_calls == g_fail_at) {
        return nullptr;
    }
    void *p = __real_malloc(size);
    if (p != nullptr) {
        ++g_live;
        record_event(false, size, p);
    }
    return p;
}

extern "C" void __wrap_free(void *ptr) {
    if (ptr != nullptr) {
        --g_live;
        record_event(true, 0, ptr);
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

void record(Event *buffer, size_t capacity, size_t *count) {
    g_record = buffer;
    g_record_capacity = capacity;
    g_record_count = count;
}

}  // namespace alloc_control

#if defined(BUCKETMAP_TESTS_SHARED_LIBS)
// A shared build: the libraries' own calls to malloc and free are bound when
// they are loaded, through their global offset tables, and --wrap never sees
// them. Before any test runs, the slots that hold malloc and free in each
// loaded libbucketmap*.so are pointed at the wrappers above, which is what
// --wrap does in a static link: the same counters for the same calls, and
// nothing else in the process (libc, the C++ runtime) is redirected. The
// library itself is the shipped one, unchanged.
namespace {

#if defined(__x86_64__)
using Reloc = ElfW(Rela);
constexpr ElfW(Sxword) kRelocs = DT_RELA, kRelocsSize = DT_RELASZ;
constexpr unsigned kJumpSlot = R_X86_64_JUMP_SLOT, kGlobDat = R_X86_64_GLOB_DAT;
#elif defined(__i386__)
using Reloc = ElfW(Rel);
constexpr ElfW(Sxword) kRelocs = DT_REL, kRelocsSize = DT_RELSZ;
constexpr unsigned kJumpSlot = R_386_JMP_SLOT, kGlobDat = R_386_GLOB_DAT;
#else
#error "the shared test build redirects malloc and free on x86-64 and x86 only"
#endif
#if defined(__LP64__)
constexpr auto reloc_type(ElfW(Xword) info) {
    return ELF64_R_TYPE(info);
}
constexpr auto reloc_symbol(ElfW(Xword) info) {
    return ELF64_R_SYM(info);
}
#else
constexpr auto reloc_type(ElfW(Word) info) {
    return ELF32_R_TYPE(info);
}
constexpr auto reloc_symbol(ElfW(Word) info) {
    return ELF32_R_SYM(info);
}
#endif

struct Redirection {
    int objects = 0;     // libbucketmap*.so objects seen
    int incomplete = 0;  // of those, objects with no slot for malloc or none for free
    const char *first = nullptr;
};

// A slot inside the object's RELRO range is read-only once the loader is
// done: its page is opened for the write and closed again.
void write_slot(void **slot, void *target, uintptr_t relro_begin, uintptr_t relro_end) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto address = reinterpret_cast<uintptr_t>(slot);
    void *const start = reinterpret_cast<void *>(address & ~(page - 1));
    const bool relro = address >= relro_begin && address < relro_end;
    if (relro && mprotect(start, page, PROT_READ | PROT_WRITE) != 0) {
        std::perror("alloc_control: mprotect");
        std::abort();
    }
    *slot = target;
    if (relro) {
        mprotect(start, page, PROT_READ);
    }
}

int redirect_object(dl_phdr_info *info, size_t /*size*/, void *data) {
    auto *redirection = static_cast<Redirection *>(data);
    const char *name = std::strrchr(info->dlpi_name, '/');
    name = name != nullptr ? name + 1 : info->dlpi_name;
    if (std::strncmp(name, "libbucketmap", std::strlen("libbucketmap")) != 0) {
        return 0;
    }
    const ElfW(Addr) base = info->dlpi_addr;
    const ElfW(Dyn) *dynamic = nullptr;
    uintptr_t relro_begin = 0;
    uintptr_t relro_end = 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_DYNAMIC) {
            dynamic = reinterpret_cast<const ElfW(Dyn) *>(base + ph.p_vaddr);
        } else if (ph.p_type == PT_GNU_RELRO) {
            relro_begin = base + ph.p_vaddr;
            relro_end = relro_begin + ph.p_memsz;
        }
    }
    // glibc rewrites these entries to addresses; one still below the load
    // address is an offset.
    auto address = [base](ElfW(Addr) a) { return a < base ? a + base : a; };
    const ElfW(Sym) *symbols = nullptr;
    const char *strings = nullptr;
    ElfW(Addr) tables[2] = {0, 0};  // the PLT's relocations, then the others
    ElfW(Xword) sizes[2] = {0, 0};
    for (const ElfW(Dyn) *d = dynamic; d != nullptr && d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_SYMTAB) {
            symbols = reinterpret_cast<const ElfW(Sym) *>(address(d->d_un.d_ptr));
        } else if (d->d_tag == DT_STRTAB) {
            strings = reinterpret_cast<const char *>(address(d->d_un.d_ptr));
        } else if (d->d_tag == DT_JMPREL) {
            tables[0] = address(d->d_un.d_ptr);
        } else if (d->d_tag == DT_PLTRELSZ) {
            sizes[0] = d->d_un.d_val;
        } else if (d->d_tag == kRelocs) {
            tables[1] = address(d->d_un.d_ptr);
        } else if (d->d_tag == kRelocsSize) {
            sizes[1] = d->d_un.d_val;
        }
    }
    int malloc_slots = 0;
    int free_slots = 0;
    for (int t = 0; t < 2 && symbols != nullptr && strings != nullptr; ++t) {
        const auto *reloc = reinterpret_cast<const Reloc *>(tables[t]);
        for (size_t i = 0; reloc != nullptr && i < sizes[t] / sizeof(Reloc); ++i) {
            const auto type = static_cast<unsigned>(reloc_type(reloc[i].r_info));
            if (type != kJumpSlot && type != kGlobDat) {
                continue;
            }
            const char *symbol = strings + symbols[reloc_symbol(reloc[i].r_info)].st_name;
            auto **slot = reinterpret_cast<void **>(base + reloc[i].r_offset);
            if (std::strcmp(symbol, "malloc") == 0) {
                write_slot(slot, reinterpret_cast<void *>(&__wrap_malloc), relro_begin, relro_end);
                ++malloc_slots;
            } else if (std::strcmp(symbol, "free") == 0) {
                write_slot(slot, reinterpret_cast<void *>(&__wrap_free), relro_begin, relro_end);
                ++free_slots;
            }
        }
    }
    ++redirection->objects;
    if (malloc_slots == 0 || free_slots == 0) {
        ++redirection->incomplete;
        redirection->first = redirection->first != nullptr ? redirection->first : info->dlpi_name;
    }
    return 0;
}

// Runs before main, after the loader has bound every library. A test binary
// that sees no library, or a library whose malloc or free it cannot reach,
// stops here: its heap counts would be wrong.
[[gnu::constructor]] void redirect_library_heap_calls() {
    Redirection redirection;
    dl_iterate_phdr(redirect_object, &redirection);
    if (redirection.objects == 0 || redirection.incomplete != 0) {
        std::fprintf(stderr, "alloc_control: cannot route malloc and free of %s through the test wrappers\n",
                     redirection.first != nullptr ? redirection.first : "libbucketmap*.so (none loaded)");
        std::abort();
    }
}

}  // namespace
#endif
