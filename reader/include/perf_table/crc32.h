/* CRC-32 (the polynomial of zlib and PNG, reflected, 0xEDB88320), one byte
 * at a time from a table made once: the check value of the table's notes
 * and of the calculator's data files. Shared by the tool, the viewer and
 * the calculator; not installed with the reader's public headers. */
#ifndef PERF_TABLE_CRC32_H
#define PERF_TABLE_CRC32_H

#include <stddef.h>
#include <stdint.h>

/* The CRC-32 of crc's bytes followed by n more (crc 0 to start). */
static inline uint32_t pt_crc32_update(uint32_t crc, const void* bytes, size_t n) {
    static uint32_t table[256];
    static int made = 0;
    if (!made) {
        for (uint32_t k = 0; k < 256; k++) {
            uint32_t c = k;
            for (int b = 0; b < 8; b++)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[k] = c;
        }
        made = 1;
    }
    const unsigned char* p = (const unsigned char*)bytes;
    uint32_t c = crc ^ 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++)
        c = table[(c ^ p[i]) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

#endif
