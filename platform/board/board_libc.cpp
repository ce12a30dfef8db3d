/* The C library routines the compiler emits calls to. Built with loop
 * pattern recognition off, or these loops would call themselves. */
#include <stddef.h>
#include <stdint.h>

extern "C" void* memcpy(void* dest, const void* src, size_t count)
{
    uint8_t* to = static_cast<uint8_t*>(dest);
    const uint8_t* from = static_cast<const uint8_t*>(src);
    while (count-- != 0u) {
        *to++ = *from++;
    }
    return dest;
}

/* From the last byte down: the count is the index, one register less. */
extern "C" void* memset(void* dest, int value, size_t count)
{
    uint8_t* to = static_cast<uint8_t*>(dest);
    while (count != 0u) {
        --count;
        to[count] = static_cast<uint8_t>(value);
    }
    return dest;
}

extern "C" void* memmove(void* dest, const void* src, size_t count)
{
    uint8_t* to = static_cast<uint8_t*>(dest);
    const uint8_t* from = static_cast<const uint8_t*>(src);
    if (to <= from) {
        return memcpy(dest, src, count);
    }
    while (count-- != 0u) {
        to[count] = from[count];
    }
    return dest;
}
