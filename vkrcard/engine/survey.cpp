// The survey's reads: the layout, the heads, the other region's facts and
// the compare.
#include "vkrcard/engine/survey.h"

#include "bitstream/sync.h"
#include "flash/device.h"
#include "flash/flash.h"

void survey_layout(const FlashDevice* pDevice, const FlashRegion* pRegion, SurveyLayout* pLayout)
{
    pLayout->blocks.clear();
    pLayout->failed = BlockRecord{};
    if (!pDevice->has_cfi) {
        pLayout->end = LAYOUT_NO_CFI;
        return;
    }
    pLayout->cfi = pDevice->cfi;
    const bool walked = region_walk_blocks(pRegion, &pLayout->cfi, &pLayout->blocks, &pLayout->failed) == 0;
    pLayout->end = walked ? LAYOUT_OK : LAYOUT_BAD_RECORD;
}

RegionHead survey_region_head(const FlashDevice* pDevice, const FlashRegion* pRegion, uint64_t flashSize)
{
    RegionHead head = {false, 0};
    if (region_lies_in_flash(pRegion, flashSize))
        head.sync = region_head_sync_word(pDevice, pRegion->first, &head.offset);
    return head;
}

void survey_region_facts(const FlashDevice* pDevice, const FlashRegion* pRegion, uint64_t flashSize,
                         BitstreamFacts* pFacts)
{
    facts_of_card_region(pDevice, pRegion, flashSize, pFacts);
}

void survey_compare(const FlashDevice* pDevice, WritePlan* pPlan, const uint8_t* image, const StepGate* pGate,
                    SurveyCompare* pCompare)
{
    pCompare->interrupted = false;
    pCompare->stopped_block = 0;
    for (size_t i = 0; i < pPlan->blocks.size(); i++) {
        PlanBlock* pBlock = &pPlan->blocks[i];
        if (!pGate->pass(pGate->pContext, i)) {
            pCompare->interrupted = true;
            pCompare->stopped_block = pBlock->start;
            return;
        }
        flash_enter_read_array(pDevice, pBlock->start);
        pCompare->words_compared += plan_compare_block(pBlock, image, pPlan->image_length, flash_read_word);
    }
}
