// Gives back everything the library allocated in an argument record. Safe
// after a parse that stopped part-way, and a second call frees nothing.
#include "args/internal.h"

#include <stdlib.h>

static void free_text(wchar_t** ppText)
{
    free(*ppText);
    *ppText = nullptr;
}

void sampleFreeArgs(SampleArgs* pArgs)
{
    if (pArgs == nullptr) {
        return;
    }
    if (pArgs->pOption != nullptr) {
        for (int32_t i = 0; i < pArgs->nOption; i++) {
            // Defaults are the caller's and are never freed here.
            if (is_text_type(pArgs->pOption[i].type)) {
                free_text(&pArgs->pOption[i].value.pText);
            }
        }
    }
    if (pArgs->pParamValue != nullptr) {
        for (int32_t j = 0; j < pArgs->nParamSupplied; j++) {
            // Words beyond the described parameters are always kept as text.
            if (j >= pArgs->nParam || is_text_type(pArgs->pParamType[j])) {
                free_text(&pArgs->pParamValue[j].pText);
            }
        }
        free(pArgs->pParamValue);
        pArgs->pParamValue = nullptr;
    }
    free_text(&pArgs->pProgramName);
    free_text(&pArgs->pSdkPath);
    free_text(&pArgs->pBitPath);
}
