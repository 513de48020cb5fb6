// The packet walk, and the CRC-32 of a bitstream's bytes.
#include "bitstream/packets.h"

#include <string.h>

#include <zlib.h>

// Packet headers: bits 31-29 the type; a type 1 has the opcode in bits
// 28-27, the register in bits 26-13 and the word count in bits 10-0; a type
// 2 continues the type-1 write before it with a count in bits 26-0.
#define PACKET_TYPE_SHIFT   29
#define PACKET_TYPE_1       1u
#define PACKET_TYPE_2       2u
#define PACKET_OPCODE_SHIFT 27
#define PACKET_OPCODE_MASK  3u
#define PACKET_OP_NOOP      0u
#define PACKET_OP_READ      1u
#define PACKET_OP_WRITE     2u
#define PACKET_OP_RESERVED  3u
#define PACKET_REG_SHIFT    13
#define PACKET_REG_MASK     0x3FFFu
#define PACKET_TYPE1_COUNT  0x7FFu
#define PACKET_TYPE2_COUNT  0x7FFFFFFu

#define SYNC_WORD           0xAA995566u

// The registers the walk reads.
#define REG_CRC        0x00u   // the stream's own CRC value, checked by the device
#define REG_CMD        0x04u
#define REG_CTL0       0x05u   // control; bit 6 enables the decryptor
#define REG_MASK       0x06u   // which CTL0 bits a CTL0 write changes
#define REG_MFWR       0x0Au   // multiple-frame write: one frame written to many addresses
#define REG_CBC        0x0Bu   // the initial CBC value: the IV of an encrypted stream
#define REG_IDCODE     0x0Cu
#define REG_WBSTAR     0x10u
#define REG_DIE_STREAM 0x1Eu   // its payload is the whole stream of the next die

#define CTL0_DEC       0x40u

#define CMD_MFW        0x02u   // multiple-frame write, the mark of a compressed stream
#define CMD_DESYNC     0x0Du
#define CMD_IPROG      0x0Fu

struct Walk {
    BitstreamReadWord read;
    void* pContext;
    BitstreamIdentity* pIdentity;
    bool failed;            // the walk stopped unrecognised at stopped_at
};

// One stream, die 0's or a payload's: from just after its sync word to its
// limit (the image's end, or the payload's).
struct Stream {
    uint32_t at;
    uint32_t limit;
    BitstreamDie* pDie;
    bool top;               // die 0's stream: its IPROG and WBSTAR are the image's
    bool type1Write;        // the packet before was a type-1 write, which a type 2 continues
    uint32_t type1Reg;
    bool has_mask;
    uint32_t mask;
    uint32_t last_end;      // just after the last ending command or die payload; 0 before the first
};

static bool stop(Walk* pWalk, uint32_t at)
{
    if (!pWalk->failed) {
        pWalk->failed = true;
        pWalk->pIdentity->stopped_at = at;
    }
    return false;
}

// The word at offset, when one lies wholly inside the stream and reads.
static bool read_word(Walk* pWalk, const Stream* pStream, uint32_t offset, uint32_t* pWord)
{
    if (offset > pStream->limit || pStream->limit - offset < 4u || !pWalk->read(pWalk->pContext, offset, pWord))
        return false;
    pWalk->pIdentity->words_read++;
    return true;
}

// Skips count words of data, when they lie inside the stream.
static bool skip_words(Stream* pStream, uint32_t count)
{
    if ((uint64_t)count * 4u > pStream->limit - pStream->at)
        return false;
    pStream->at += count * 4u;
    return true;
}

static bool walk_stream(Walk* pWalk, Stream* pStream);

// A payload of count words at the stream's position for the die-stream
// register: the next die's stream, walked in its turn once its sync word is
// found among its first words; a payload without one is skipped as data.
// False when the walk must stop.
static bool die_payload(Walk* pWalk, Stream* pStream, uint32_t count)
{
    const uint32_t start = pStream->at;
    if (!skip_words(pStream, count))
        return stop(pWalk, start - 4u);
    const uint32_t end = pStream->at;
    Stream die = {};
    die.limit = end;
    die.top = false;
    uint32_t search = count < BITSTREAM_DIE_SYNC_SEARCH_WORDS ? count : BITSTREAM_DIE_SYNC_SEARCH_WORDS;
    for (uint32_t i = 0; i < search; i++) {
        uint32_t word = 0;
        const uint32_t offset = start + i * 4u;
        if (!read_word(pWalk, &die, offset, &word))
            return stop(pWalk, offset);
        if (word != SYNC_WORD)
            continue;
        BitstreamIdentity* pIdentity = pWalk->pIdentity;
        if (pIdentity->die_count >= BITSTREAM_MAX_DIES)
            return stop(pWalk, offset);
        die.pDie = &pIdentity->dies[pIdentity->die_count++];
        die.pDie->sync_offset = offset;
        die.at = offset + 4u;
        if (!walk_stream(pWalk, &die))
            return false;
        break;
    }
    if (pStream->last_end != 0)
        pStream->last_end = end;
    return true;
}

// The registers whose one-word writes the walk reads; the values of the
// others are skipped unread.
static bool reads_value(uint32_t reg)
{
    return reg == REG_IDCODE || reg == REG_CRC || reg == REG_MASK || reg == REG_CTL0 || reg == REG_WBSTAR ||
           reg == REG_CMD;
}

// A one-word write to a register the walk reads.  False when the walk must
// stop.
static bool register_write(Walk* pWalk, Stream* pStream, uint32_t reg)
{
    BitstreamDie* pDie = pStream->pDie;
    BitstreamIdentity* pIdentity = pWalk->pIdentity;
    uint32_t value = 0;
    if (!read_word(pWalk, pStream, pStream->at, &value))
        return stop(pWalk, pStream->at - 4u);
    pStream->at += 4u;
    switch (reg) {
    case REG_IDCODE:
        if (!pDie->has_idcode) {
            pDie->has_idcode = true;
            pDie->idcode = value;
        }
        break;
    case REG_CRC:
        pDie->has_crc_register = true;
        pDie->crc_register = value;
        break;
    case REG_MASK:
        pStream->has_mask = true;
        pStream->mask = value;
        break;
    case REG_CTL0:
        // Without a MASK write in the stream, the value is taken as it is.
        if ((value & (pStream->has_mask ? pStream->mask : ~0u) & CTL0_DEC) != 0)
            pDie->decryption = true;
        break;
    case REG_WBSTAR:
        if (pStream->top) {
            pIdentity->has_wbstar = true;
            pIdentity->wbstar = value;
        }
        break;
    case REG_CMD:
        if (value == CMD_MFW)
            pDie->compressed = true;
        if (value == CMD_DESYNC || value == CMD_IPROG) {
            if (value == CMD_IPROG && pStream->top && !pIdentity->has_iprog) {
                pIdentity->has_iprog = true;
                pIdentity->iprog_offset = pStream->at - 4u;
            }
            if (pDie->end == 0)
                pDie->end = pStream->at;
            pStream->last_end = pStream->at;
        }
        break;
    default:
        break;
    }
    return true;
}

// A write of count words to reg (a type 1's own count, or the type 2's that
// continues it).
static bool payload_write(Walk* pWalk, Stream* pStream, uint32_t reg, uint32_t count, uint32_t header_at)
{
    if (reg == REG_DIE_STREAM && count > 0)
        return die_payload(pWalk, pStream, count);
    if (reg == REG_MFWR && count > 0)
        pStream->pDie->compressed = true;
    if (reg == REG_CBC && count > 0)
        pStream->pDie->has_iv = true;
    if (!skip_words(pStream, count))
        return stop(pWalk, header_at);
    return true;
}

// Walks one stream to its end.  Before its first ending command, a word that
// is no packet stops the walk unrecognised; after it, the stream ends there.
// A packet cut by the stream's limit stops it unrecognised either way.
static bool walk_stream(Walk* pWalk, Stream* pStream)
{
    for (;;) {
        const uint32_t at = pStream->at;
        uint32_t header = 0;
        if (!read_word(pWalk, pStream, at, &header))
            return pStream->last_end != 0 || stop(pWalk, at);
        pStream->at += 4u;
        const uint32_t type = header >> PACKET_TYPE_SHIFT;
        const uint32_t opcode = (header >> PACKET_OPCODE_SHIFT) & PACKET_OPCODE_MASK;
        bool understood = true;
        if (type == PACKET_TYPE_1 && opcode != PACKET_OP_RESERVED) {
            const uint32_t reg = (header >> PACKET_REG_SHIFT) & PACKET_REG_MASK;
            const uint32_t count = header & PACKET_TYPE1_COUNT;
            pStream->type1Write = opcode == PACKET_OP_WRITE;
            pStream->type1Reg = reg;
            if (opcode == PACKET_OP_WRITE && count == 1 && reads_value(reg))
                understood = register_write(pWalk, pStream, reg);
            else if (opcode == PACKET_OP_WRITE)
                understood = payload_write(pWalk, pStream, reg, count, at);
            else if (opcode == PACKET_OP_NOOP && !skip_words(pStream, count))
                understood = stop(pWalk, at);
        } else if (type == PACKET_TYPE_2 && pStream->type1Write) {
            pStream->type1Write = false;
            understood = payload_write(pWalk, pStream, pStream->type1Reg, header & PACKET_TYPE2_COUNT, at);
        } else if (header == SYNC_WORD && pStream->last_end != 0) {
            pStream->type1Write = false;  // synchronised again after DESYNC: the stream goes on
        } else {
            pStream->at = at;
            return pStream->last_end != 0 || stop(pWalk, at);
        }
        if (!understood)
            return false;
    }
}

void bitstream_decode(uint32_t sync_offset, uint32_t image_length, BitstreamReadWord read, void* pContext,
                      BitstreamIdentity* pIdentity)
{
    *pIdentity = BitstreamIdentity{};
    Walk walk = {read, pContext, pIdentity, false};
    Stream top = {};
    top.limit = image_length;
    top.at = sync_offset <= image_length && image_length - sync_offset >= BITSTREAM_SYNC_BYTES
                 ? sync_offset + BITSTREAM_SYNC_BYTES
                 : image_length;
    top.top = true;
    top.pDie = &pIdentity->dies[0];
    top.pDie->sync_offset = sync_offset;
    pIdentity->die_count = 1;
    const bool done = walk_stream(&walk, &top);
    pIdentity->recognised = done && !walk.failed;
    if (!pIdentity->recognised) {
        pIdentity->length = 0;
        pIdentity->die_count = 0;
        memset(pIdentity->dies, 0, sizeof(pIdentity->dies));
        pIdentity->has_idcode = pIdentity->has_iprog = pIdentity->has_wbstar = false;
        pIdentity->idcode = pIdentity->iprog_offset = pIdentity->wbstar = 0;
        return;
    }
    pIdentity->length = top.last_end;
    const BitstreamDie* pFirst = &pIdentity->dies[0];
    pIdentity->has_idcode = pFirst->has_idcode;
    pIdentity->idcode = pFirst->idcode;
    pIdentity->has_crc_register = pFirst->has_crc_register;
    pIdentity->crc_register = pFirst->crc_register;
    for (uint32_t i = 0; i < pIdentity->die_count; i++) {
        const BitstreamDie* pDie = &pIdentity->dies[i];
        pIdentity->compressed = pIdentity->compressed || pDie->compressed;
        pIdentity->encrypted = pIdentity->encrypted || pDie->decryption || pDie->has_iv;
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

#define CRC_CHUNK_BYTES 0x1000u

// Chunks start at even offsets, so that each converts by itself.
uint32_t bitstream_crc32(uint32_t length, BitstreamForm form, BitstreamReadBytes read, void* pContext)
{
    uint8_t chunk[CRC_CHUNK_BYTES + 1];
    uLong crc = crc32(0L, Z_NULL, 0);
    for (uint32_t at = 0; at < length; at += CRC_CHUNK_BYTES) {
        const uint32_t count = length - at < CRC_CHUNK_BYTES ? length - at : CRC_CHUNK_BYTES;
        read(pContext, at, chunk, count);
        bitstream_convert(chunk, count, form, FORM_AS_BUILT);
        crc = crc32(crc, chunk, count);
    }
    return (uint32_t)crc;
}

static void read_memory_bytes(void* pContext, uint32_t offset, uint8_t* data, uint32_t count)
{
    const BitstreamBytes* pBytes = (const BitstreamBytes*)pContext;
    memcpy(data, pBytes->data + offset, count);
}

uint32_t bitstream_crc32_memory(const uint8_t* data, uint32_t length, BitstreamForm form)
{
    BitstreamBytes bytes = {data, length, form};
    return bitstream_crc32(length, form, read_memory_bytes, &bytes);
}
