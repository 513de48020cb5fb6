// Bitstreams made in the tests: padding, the bus-width words, the sync
// word, a few type-1 register writes (the ID code among them), a type-2
// frame-data write of pseudo-random words, a CRC write, the ending command
// (DESYNC, or IPROG after a WBSTAR write) and no-ops; on request the writes
// of a compressed stream (the MFW command, MFWR) and of an encrypted one
// (MASK and CTL0 with the decryption bit, the IV in CBC); and the stream of
// a device of several dies, each further die's stream the payload of a
// write to the die-stream register.  Wrapped as the file formats carry
// them: a bitstream file's header, Intel-hex records, and each of the four
// byte forms.  None comes from a real design or tool.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

struct GenDesign {
    uint32_t idcode = 0x0362D093u;
    bool with_idcode = true;
    uint32_t frame_words = 300;
    uint32_t seed = 1;
    uint32_t padding = 32;       // 0xFF bytes before the bus-width words
    bool iprog = false;          // end with IPROG (after a WBSTAR write) instead of DESYNC
    uint32_t wbstar = 0x00400000u;
    uint32_t trailing_noops = 8;
    bool compressed = false;     // the MFW command and an MFWR write after the frame data
    bool decryption = false;     // a MASK write of mask, then CTL0 with the decryption bit (0x40)
    uint32_t mask = 0x00000040u;
    bool iv = false;             // the four IV words written to CBC
};

inline void gen_word(std::string* pOut, uint32_t word)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        *pOut += (char)(uint8_t)(word >> shift);
}

// The as-built bitstream; *pLength (when given) receives the offset just
// after its ending command word, *pSync the sync word's offset, *pCrc the
// value of its CRC register write.
inline std::string gen_bitstream(const GenDesign& d, uint32_t* pLength = nullptr, uint32_t* pSync = nullptr,
                                 uint32_t* pCrc = nullptr)
{
    std::string out(d.padding, '\xFF');
    gen_word(&out, 0x000000BBu);
    gen_word(&out, 0x11220044u);
    gen_word(&out, 0xFFFFFFFFu);
    gen_word(&out, 0xFFFFFFFFu);
    if (pSync)
        *pSync = (uint32_t)out.size();
    gen_word(&out, 0xAA995566u);
    gen_word(&out, 0x20000000u);            // no-op
    if (d.iprog) {
        gen_word(&out, 0x30020001u);        // WBSTAR
        gen_word(&out, d.wbstar);
    }
    gen_word(&out, 0x30008001u);            // CMD: reset CRC
    gen_word(&out, 0x00000007u);
    gen_word(&out, 0x20000000u);
    gen_word(&out, 0x20000000u);
    gen_word(&out, 0x30012001u);            // COR0
    gen_word(&out, 0x02003FE5u);
    if (d.decryption) {
        gen_word(&out, 0x3000C001u);        // MASK
        gen_word(&out, d.mask);
        gen_word(&out, 0x3000A001u);        // CTL0: the decryption bit
        gen_word(&out, 0x00000040u);
    }
    if (d.iv) {
        gen_word(&out, 0x30016004u);        // CBC: the IV, four words
        for (uint32_t i = 0; i < 4; i++)
            gen_word(&out, 0x0F1E2D3Cu * (i + 1u) + d.seed);
    }
    if (d.with_idcode) {
        gen_word(&out, 0x30018001u);        // IDCODE
        gen_word(&out, d.idcode);
    }
    gen_word(&out, 0x30002001u);            // FAR
    gen_word(&out, 0x00000000u);
    gen_word(&out, 0x30008001u);            // CMD: write configuration
    gen_word(&out, 0x00000001u);
    gen_word(&out, 0x30004000u);            // FDRI, its count in the type 2 after it
    gen_word(&out, 0x50000000u | d.frame_words);
    uint32_t x = d.seed * 2654435761u + 12345u;
    for (uint32_t i = 0; i < d.frame_words; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        gen_word(&out, x);
    }
    if (d.compressed) {
        gen_word(&out, 0x30008001u);        // CMD: multiple-frame write
        gen_word(&out, 0x00000002u);
        gen_word(&out, 0x30002001u);        // FAR
        gen_word(&out, 0x00000100u);
        gen_word(&out, 0x30014002u);        // MFWR, two words
        gen_word(&out, 0x00000000u);
        gen_word(&out, 0x00000000u);
    }
    gen_word(&out, 0x30000001u);            // CRC
    gen_word(&out, x ^ 0x5A5A5A5Au);
    if (pCrc)
        *pCrc = x ^ 0x5A5A5A5Au;
    gen_word(&out, 0x20000000u);
    gen_word(&out, 0x30008001u);            // CMD: DESYNC or IPROG
    gen_word(&out, d.iprog ? 0x0000000Fu : 0x0000000Du);
    if (pLength)
        *pLength = (uint32_t)out.size();
    for (uint32_t i = 0; i < d.trailing_noops; i++)
        gen_word(&out, 0x20000000u);
    return out;
}

// The image in a byte form: bit 0 reverses the bits of each byte, bit 1
// swaps the bytes of each 16-bit word (an odd image first gains 0xFF).
inline std::string gen_in_form(std::string bytes, unsigned form)
{
    if ((form & 2u) != 0 && bytes.size() % 2 != 0)
        bytes += '\xFF';
    for (char& c : bytes) {
        uint8_t b = (uint8_t)c;
        if ((form & 1u) != 0) {
            uint8_t r = 0;
            for (int i = 0; i < 8; i++)
                r = (uint8_t)(r | (((b >> i) & 1u) << (7 - i)));
            b = r;
        }
        c = (char)b;
    }
    if ((form & 2u) != 0) {
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            std::swap(bytes[i], bytes[i + 1]);
    }
    return bytes;
}

inline void gen_text_field(std::string* pOut, char key, const std::string& text)
{
    *pOut += key;
    const size_t length = text.size() + 1;
    *pOut += (char)(uint8_t)(length >> 8);
    *pOut += (char)(uint8_t)length;
    *pOut += text;
    *pOut += '\0';
}

// A bitstream file: the header with its four text fields, then the payload.
inline std::string gen_bit_file(const std::string& payload, const std::string& design = "blinky;UserID=0XFFFFFFFF",
                                const std::string& part = "7a35tcsg324", const std::string& date = "2026/12/18",
                                const std::string& time = "11:30:00")
{
    std::string out("\x00\x09\x0F\xF0\x0F\xF0\x0F\xF0\x0F\xF0\x00\x00\x01", 13);
    gen_text_field(&out, 'a', design);
    gen_text_field(&out, 'b', part);
    gen_text_field(&out, 'c', date);
    gen_text_field(&out, 'd', time);
    out += 'e';
    gen_word(&out, (uint32_t)payload.size());
    return out + payload;
}

// One Intel-hex record line.
inline std::string gen_record(uint32_t type, uint32_t address, const std::string& data, const char* pEnd = "\r\n")
{
    uint8_t sum = (uint8_t)(data.size() + (address >> 8) + address + type);
    char head[16];
    snprintf(head, sizeof(head), ":%02X%04X%02X", (unsigned)data.size(), (unsigned)(address & 0xFFFFu), type);
    std::string line = head;
    for (char c : data) {
        char pair[3];
        snprintf(pair, sizeof(pair), "%02X", (unsigned)(uint8_t)c);
        line += pair;
        sum = (uint8_t)(sum + (uint8_t)c);
    }
    char check[3];
    snprintf(check, sizeof(check), "%02X", (unsigned)(uint8_t)(0u - sum));
    return line + check + pEnd;
}

// How gen_mcs_data writes its address records and where it splits data.
#define GEN_MCS_SEGMENTS 1u   // extended segment addresses (02, the base over 16) in place of 04 (below 1 MiB)
#define GEN_MCS_CROSS    2u   // data records run on over 64 KiB boundaries (with 04 records only)

// The data records of bytes at the flash address, an address record at each
// 64 KiB, record_bytes per data record; no end record.
inline std::string gen_mcs_data(const std::string& bytes, uint32_t address, size_t record_bytes = 16,
                                const char* pEnd = "\r\n", unsigned flags = 0)
{
    std::string out;
    uint32_t upper = 0xFFFFFFFFu;
    for (size_t i = 0; i < bytes.size();) {
        const uint32_t at = address + (uint32_t)i;
        if (at >> 16 != upper) {
            upper = at >> 16;
            const uint32_t value = (flags & GEN_MCS_SEGMENTS) != 0 ? upper << 12 : upper;
            out += gen_record((flags & GEN_MCS_SEGMENTS) != 0 ? 2 : 4, 0,
                              std::string{(char)(uint8_t)(value >> 8), (char)(uint8_t)value}, pEnd);
        }
        size_t count = record_bytes;
        if (count > bytes.size() - i)
            count = bytes.size() - i;
        const size_t to_boundary = 0x10000u - (at & 0xFFFFu);
        if (count > to_boundary && (flags & GEN_MCS_CROSS) == 0)
            count = to_boundary;
        out += gen_record(0, at & 0xFFFFu, bytes.substr(i, count), pEnd);
        i += count;
    }
    return out;
}

inline std::string gen_mcs_end(const char* pEnd = "\r\n") { return gen_record(1, 0, "", pEnd); }

// A whole Intel-hex file of one image at the flash address.
inline std::string gen_mcs_file(const std::string& bytes, uint32_t address, const char* pEnd = "\r\n")
{
    return gen_mcs_data(bytes, address, 16, pEnd) + gen_mcs_end(pEnd);
}

// Where the parts of a stream of several dies lie.
struct GenDies {
    uint32_t length = 0;                 // just after the last die's payload
    std::vector<uint32_t> syncs;         // each die's sync word
    std::vector<uint32_t> ends;          // just after each die's DESYNC
    std::vector<uint32_t> crcs;          // each die's CRC register value
};

// The stream of a device of several dies, one design a die: die 0's stream
// to its DESYNC and no-ops, then for each further die a command write, a
// type-1 write to the die-stream register (0x1E) without words and a type-2
// write whose payload is that die's whole stream (padding, bus-width words,
// sync word, packets, DESYNC, no-ops); then trailing no-ops.
inline std::string gen_dies(const std::vector<GenDesign>& dies, GenDies* pDies = nullptr,
                            uint32_t trailing_noops = 8)
{
    GenDies where;
    uint32_t length = 0, sync = 0, crc = 0;
    std::string out = gen_bitstream(dies[0], &length, &sync, &crc);
    where.syncs.push_back(sync);
    where.ends.push_back(length);
    where.crcs.push_back(crc);
    for (size_t i = 1; i < dies.size(); i++) {
        gen_word(&out, 0x30008001u);        // CMD: NULL
        gen_word(&out, 0x00000000u);
        gen_word(&out, 0x3003C000u);        // the die-stream register, its count in the type 2
        const std::string payload = gen_bitstream(dies[i], &length, &sync, &crc);
        gen_word(&out, 0x50000000u | (uint32_t)(payload.size() / 4u));
        where.syncs.push_back((uint32_t)out.size() + sync);
        where.ends.push_back((uint32_t)out.size() + length);
        where.crcs.push_back(crc);
        out += payload;
    }
    where.length = (uint32_t)out.size();
    for (uint32_t i = 0; i < trailing_noops; i++)
        gen_word(&out, 0x20000000u);
    if (pDies)
        *pDies = where;
    return out;
}
