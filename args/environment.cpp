// Reads an environment variable as wide text: GetEnvironmentVariableW on
// Windows; on POSIX getenv and a conversion from the multibyte text of the
// locale that main set. A value that cannot be converted counts as not set.
#include "args/internal.h"

#ifdef _WIN32
#include <windows.h>

size_t get_environment_length(const wchar_t* pName)
{
    return (size_t)GetEnvironmentVariableW(pName, nullptr, 0);
}

int32_t read_environment(const wchar_t* pName, wchar_t* pBuffer, size_t size)
{
    pBuffer[0] = L'\0';
    DWORD n = GetEnvironmentVariableW(pName, pBuffer, (DWORD)size);
    // A result of size or more is the length now needed: the value grew.
    return n < size ? 0 : -1;
}

#else
#include <stdlib.h>

// Longest variable name this seam converts to the narrow name getenv takes.
#define ENV_NAME_MAX 64

static const char* find_environment(const wchar_t* pName)
{
    char name[ENV_NAME_MAX];
    size_t n = wcstombs(name, pName, sizeof name);
    if (n == (size_t)-1 || n >= sizeof name) {
        return nullptr;
    }
    return getenv(name);
}

size_t get_environment_length(const wchar_t* pName)
{
    const char* pValue = find_environment(pName);
    if (pValue == nullptr) {
        return 0;
    }
    size_t n = mbstowcs(nullptr, pValue, 0);
    return n == (size_t)-1 ? 0 : n + 1;
}

int32_t read_environment(const wchar_t* pName, wchar_t* pBuffer, size_t size)
{
    pBuffer[0] = L'\0';
    const char* pValue = find_environment(pName);
    if (pValue == nullptr) {
        return -1;
    }
    size_t n = mbstowcs(pBuffer, pValue, size);
    if (n == (size_t)-1 || n >= size) {
        pBuffer[0] = L'\0';
        return -1;
    }
    return 0;
}
#endif
