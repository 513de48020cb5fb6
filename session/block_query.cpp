// One query of the card library's block records, and its check.
#include "session/block_query.h"

#include <string.h>

#include "cardlib/cardlib.h"
#include "session/card.h"

bool block_query(const FlashRegion* pRegion, const FlashCfiInfo* pCfi, uint64_t address, BlockQueryRule rule,
                 BlockRecord* pRecord)
{
    FlashBlockInfo info;
    memset(&info, 0, sizeof(info));
    memset(pRecord, 0, sizeof(*pRecord));
    pRecord->address = address;
    pRecord->status = CARDLIB_GetFlashBlockInfo(card_handle, CARD_FLASH_DEVICE, address, &info);
    pRecord->start = info.start;
    pRecord->size = info.size;
    if (pRecord->status != CARD_STATUS_OK)
        return false;
    const BlockFault fault = rule == BLOCK_QUERY_WALK ? layout_check_walk_block(pRegion, pCfi, pRecord)
                                                      : layout_check_block(pRegion, pCfi, pRecord);
    return fault == BLOCK_OK;
}

void block_query_failure(const BlockRecord* pRecord, wchar_t* pText, size_t chars)
{
    const wchar_t* pStatusText = pRecord->status != CARD_STATUS_OK ? status_text(pRecord->status) : L"";
    layout_format_failure(pText, chars, pRecord, pStatusText);
}
