// Links into a copy of the program whose heap has no room for the 64000-byte
// back buffer, to check what start-up does then.
#include <cstddef>
#include <new>

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    if (size == 64000) return nullptr;
    return ::operator new(size, tag);
}
