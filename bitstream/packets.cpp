// The packet walk.
#include "bitstream/packets.h"

#define PACKET_TYPE_SHIFT   29
#define PACKET_TYPE_1       1u
#define PACKET_TYPE_2       2u
#define PACKET_OPCODE_SHIFT 27
#define PACKET_OPCODE_MASK  3u
#define PACKET_OP_NOOP      0u
#define PACKET_OP_READ      1u
#define PACKET_OP_WRITE     2u
#define PACKET_REG_SHIFT    13
#define PACKET_REG_MASK     0x3FFFu
#define PACKET_TYPE1_COUNT  0x7FFu
#define PACKET_TYPE2_COUNT  0x7FFFFFFu

#define REG_CMD     0x04u
#define REG_IDCODE  0x0Cu
#define REG_WBSTAR  0x10u
#define CMD_IPROG   0x0Fu
#define CMD_DESYNC  0x0Du

struct Walk {
    uint32_t at;
    uint32_t end;
    BitstreamReadWord read;
    void* pContext;
    BitstreamIdentity* pIdentity;
};

// The next word, when one lies wholly inside the image and reads.
static bool next_word(Walk* pWalk, uint32_t* pWord)
{
    if (pWalk->end - pWalk->at < 4u || !pWalk->read(pWalk->pContext, pWalk->at, pWord))
        return false;
    pWalk->at += 4u;
    pWalk->pIdentity->words_read++;
    return true;
}

// Skips count words of data, when they lie inside the image.
static bool skip_words(Walk* pWalk, uint32_t count)
{
    if ((uint64_t)count * 4u > pWalk->end - pWalk->at)
        return false;
    pWalk->at += count * 4u;
    return true;
}

// A write of one word to a register this walk reads.  False when the walk
// must stop unrecognised; *pDone when the configuration ended.
static bool register_write(Walk* pWalk, uint32_t reg, bool* pDone)
{
    BitstreamIdentity* pIdentity = pWalk->pIdentity;
    uint32_t value = 0;
    if (!next_word(pWalk, &value))
        return false;
    if (reg == REG_IDCODE) {
        pIdentity->has_idcode = true;
        pIdentity->idcode = value;
    } else if (reg == REG_WBSTAR) {
        pIdentity->has_wbstar = true;
        pIdentity->wbstar = value;
    } else if (reg == REG_CMD && (value == CMD_DESYNC || value == CMD_IPROG)) {
        if (value == CMD_IPROG) {
            pIdentity->has_iprog = true;
            pIdentity->iprog_offset = pWalk->at - 4u;
        }
        pIdentity->length = pWalk->at;
        *pDone = true;
    }
    return true;
}

void bitstream_decode(uint32_t sync_offset, uint32_t image_length, BitstreamReadWord read, void* pContext,
                      BitstreamIdentity* pIdentity)
{
    *pIdentity = BitstreamIdentity{};
    Walk walk;
    walk.end = image_length;
    walk.at = sync_offset <= image_length && image_length - sync_offset >= BITSTREAM_SYNC_BYTES
                  ? sync_offset + BITSTREAM_SYNC_BYTES
                  : image_length;
    walk.read = read;
    walk.pContext = pContext;
    walk.pIdentity = pIdentity;
    bool type1Write = false;  // the packet before was a type-1 write, which a type 2 continues
    bool done = false;
    while (!done) {
        const uint32_t at = walk.at;
        uint32_t header = 0;
        bool understood = next_word(&walk, &header);
        if (understood) {
            const uint32_t type = header >> PACKET_TYPE_SHIFT;
            const uint32_t opcode = (header >> PACKET_OPCODE_SHIFT) & PACKET_OPCODE_MASK;
            if (type == PACKET_TYPE_1 && opcode != 3u) {
                const uint32_t reg = (header >> PACKET_REG_SHIFT) & PACKET_REG_MASK;
                const uint32_t count = header & PACKET_TYPE1_COUNT;
                type1Write = opcode == PACKET_OP_WRITE;
                if (opcode == PACKET_OP_WRITE && count == 1 &&
                    (reg == REG_IDCODE || reg == REG_WBSTAR || reg == REG_CMD))
                    understood = register_write(&walk, reg, &done);
                else if (opcode != PACKET_OP_READ)
                    understood = skip_words(&walk, count);
            } else if (type == PACKET_TYPE_2 && type1Write) {
                understood = skip_words(&walk, header & PACKET_TYPE2_COUNT);
                type1Write = false;
            } else {
                understood = false;
            }
        }
        if (!understood) {
            pIdentity->stopped_at = at;
            break;
        }
    }
    pIdentity->recognised = done;
    if (!done) {
        pIdentity->length = 0;
    }
}

bool bitstream_read_memory(void* pContext, uint32_t offset, uint32_t* pWord)
{
    const BitstreamBytes* pBytes = (const BitstreamBytes*)pContext;
    if (offset > pBytes->length || pBytes->length - offset < 4u)
        return false;
    *pWord = bitstream_word_as_built(pBytes->data + offset, pBytes->form);
    return true;
}

void bitstream_decode_memory(const uint8_t* data, uint32_t length, const SyncFind* pSync,
                             BitstreamIdentity* pIdentity)
{
    BitstreamBytes bytes = {data, length, pSync->form};
    bitstream_decode(pSync->offset, length, bitstream_read_memory, &bytes, pIdentity);
}
