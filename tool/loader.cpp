// Reads the bitstream image file whole into memory, as raw bytes, with its
// failures given in the card library's status numbering.
#include "tool/loader.h"

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "cardlib/cardlib.h"
#include "session/card.h"

#ifdef _WIN32
static FILE* open_image_file(const wchar_t* pPath)
{
    return _wfopen(pPath, L"rb");
}

static int seek_image_file(FILE* pFile, int whence)
{
    return _fseeki64(pFile, 0, whence);
}

static int64_t tell_image_file(FILE* pFile)
{
    return (int64_t)_ftelli64(pFile);
}
#else
// The path goes to fopen in the locale's multibyte form; a path that has no
// such form cannot name a file.
static FILE* open_image_file(const wchar_t* pPath)
{
    size_t length = wcstombs(nullptr, pPath, 0);
    if (length == (size_t)-1)
        return nullptr;
    char* pNarrow = (char*)malloc(length + 1);
    if (!pNarrow)
        return nullptr;
    wcstombs(pNarrow, pPath, length + 1);
    FILE* pFile = fopen(pNarrow, "rb");
    free(pNarrow);
    return pFile;
}

static int seek_image_file(FILE* pFile, int whence)
{
    return fseeko(pFile, 0, whence);
}

static int64_t tell_image_file(FILE* pFile)
{
    return (int64_t)ftello(pFile);
}
#endif

CardStatus load_bitstream(const wchar_t* pPath, uint8_t** ppBuffer, uint32_t* pLength)
{
    CardInfo info;
    memset(&info, 0, sizeof(info));
    CardStatus status = CARDLIB_GetCardInfo(card_handle, &info);
    if (status != CARD_STATUS_OK)
        return status;

    FILE* pFile = open_image_file(pPath);
    if (!pFile)
        return CARD_STATUS_FILE_OPEN;

    if (seek_image_file(pFile, SEEK_END) != 0) {
        fclose(pFile);
        return CARD_STATUS_FILE_READ;
    }
    // A size that cannot be told, or that the 32-bit length cannot hold, is
    // a read failure: nothing may be allocated from a bogus length.
    int64_t end = tell_image_file(pFile);
    if (end < 0 || (uint64_t)end > UINT32_MAX) {
        fclose(pFile);
        return CARD_STATUS_FILE_READ;
    }
    uint32_t length = (uint32_t)end;
    seek_image_file(pFile, SEEK_SET);

    // An empty image still gets a real block, released like any other.
    uint8_t* pBuffer = (uint8_t*)malloc(length != 0 ? length : 1);
    if (!pBuffer) {
        fclose(pFile);
        return CARD_STATUS_NO_MEMORY;
    }
    seek_image_file(pFile, SEEK_SET);

    if (fread(pBuffer, 1, length, pFile) != length) {
        free(pBuffer);
        fclose(pFile);
        return CARD_STATUS_FILE_READ;
    }
    fclose(pFile);
    *ppBuffer = pBuffer;
    *pLength = length;
    return CARD_STATUS_OK;
}
