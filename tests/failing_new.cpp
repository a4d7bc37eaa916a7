// Links into a copy of the program whose allocations fail as on a machine out
// of memory: with SPRITEDEMO_TEST_FAIL_ALLOCATION=N in its environment, the
// Nth operator new after main begins, and every one after it, throws
// std::bad_alloc. The target compiles the program's main as program_main.
#undef main
#include <cstdlib>
#include <new>

int program_main(int argc, char** argv);

namespace {

long g_allocations = -1;  // counted from main on
long g_fail_from = -1;

}  // namespace

void* operator new(std::size_t size) {
    if (g_allocations >= 0 && g_fail_from > 0 && ++g_allocations >= g_fail_from) throw std::bad_alloc();
    if (void* p = std::malloc(size > 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
    if (const char* n = std::getenv("SPRITEDEMO_TEST_FAIL_ALLOCATION")) g_fail_from = std::atol(n);
    g_allocations = 0;
    return program_main(argc, argv);
}
