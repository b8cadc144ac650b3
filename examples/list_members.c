/* SPDX-License-Identifier: MIT. Copyright (c) the ZORV developers.
 *
 * Lists the members of a ZORV archive, and prints one sector of a track as hex: an example of
 * libzorv, built with nothing but the installed header and pkg-config:
 *
 *   cc list_members.c $(pkg-config --cflags --libs zorv) -o list_members
 *   ./list_members game.zorv                  the members
 *   ./list_members game.zorv "track 02.bin" 16  and sector 16 of that member
 */

#include <stdio.h>
#include <stdlib.h>
#include <zorv.h>

static int fail(const char* what)
{
    fprintf(stderr, "list_members: %s: %s\n", what, zorv_last_error());
    return 1;
}

int main(int argc, char** argv)
{
    zorv_archive* archive;
    uint32_t count, m;
    unsigned char sector[ZORV_SECTOR_SIZE];
    size_t got, i;

    if (argc != 2 && argc != 4)
    {
        fprintf(stderr, "usage: list_members ARCHIVE [MEMBER SECTOR]\n");
        return 2;
    }
    if (zorv_open(argv[1], &archive) != ZORV_OK)
        return fail("open");
    printf("libzorv %s\n", zorv_version(NULL));
    zorv_member_count(archive, &count);
    for (m = 0; m < count; ++m)
    {
        const char* name;
        zorv_member_kind kind;
        uint64_t size;
        uint32_t frame, crc;
        unsigned char sha1[20];
        zorv_member_name(archive, m, &name);
        zorv_member_kind_of(archive, m, &kind);
        zorv_member_size(archive, m, &size);
        zorv_member_first_frame(archive, m, &frame);
        zorv_member_digests(archive, m, &crc, NULL, sha1);
        printf("%2u  %-7s  %10llu bytes  frame %6lu  crc32 %08lx  sha1 ", (unsigned)m,
               kind == ZORV_MEMBER_SECTORS ? "sectors" : "bytes", (unsigned long long)size,
               (unsigned long)frame, (unsigned long)crc);
        for (i = 0; i < sizeof sha1; ++i)
            printf("%02x", sha1[i]);
        printf("  %s\n", name);
    }
    if (argc == 4)
    {
        const unsigned long index = strtoul(argv[3], NULL, 10);
        if (zorv_member_find(archive, argv[2], &m) != ZORV_OK)
            return fail("member");
        if (zorv_read(archive, m, (uint64_t)index * ZORV_SECTOR_SIZE, sector, sizeof sector,
                      &got) != ZORV_OK)
            return fail("read");
        printf("%s, sector %lu (%lu bytes):\n", argv[2], index, (unsigned long)got);
        for (i = 0; i < got; ++i)
        {
            if (i % 16 == 0)
                printf("%04lx ", (unsigned long)i);
            printf(" %02x", (unsigned)sector[i]);
            if (i % 16 == 15 || i + 1 == got)
                printf("\n");
        }
    }
    zorv_close(archive);
    return 0;
}
