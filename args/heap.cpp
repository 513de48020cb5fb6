// The library's single allocation function and text copies. Routing every
// allocation through one place lets the tests make any one of them fail and
// prove that the parser then fails cleanly and leaks nothing.
#include "args/internal.h"

#include <stdlib.h>
#include <string.h>

// Allocations left until the injected failure; 0 means none is pending.
static int32_t g_allocations_until_failure = 0;

void args_fail_allocation(int32_t n)
{
    g_allocations_until_failure = n > 0 ? n : 0;
}

void* args_alloc(size_t bytes)
{
    if (g_allocations_until_failure > 0) {
        g_allocations_until_failure--;
        if (g_allocations_until_failure == 0) {
            return nullptr;
        }
    }
    return malloc(bytes);
}

wchar_t* copy_text(const wchar_t* pText)
{
    size_t size = (wcslen(pText) + 1) * sizeof(wchar_t);
    wchar_t* pCopy = (wchar_t*)args_alloc(size);
    if (pCopy != nullptr) {
        memcpy(pCopy, pText, size);
    }
    return pCopy;
}
