/* SPDX-License-Identifier: MIT. Copyright (c) the ZORV developers. */
#ifndef ZORV_H
#define ZORV_H
/* Laid out for C readers: the declarations are not indented inside extern "C". */
/* clang-format off */

/*
 * libzorv: reads NAME.zorv archives (the format: docs/FORMAT.md in ZORV's sources), whole discs
 * of raw 2352-byte sectors and the files beside them, stored as members.
 *
 * Usage:
 *   zorv_archive* archive;
 *   if (zorv_open("game.zorv", &archive) != ZORV_OK) { puts(zorv_last_error()); ... }
 *   uint32_t count;  zorv_member_count(archive, &count);
 *   for each member m: zorv_member_name(archive, m, &name), zorv_member_size(...), ...
 *   size_t got;
 *   if (zorv_read(archive, m, offset, buffer, sizeof buffer, &got) != ZORV_OK) ...
 *   zorv_close(archive);
 *
 * Every function but zorv_close, zorv_version and the text functions returns a zorv_status:
 * ZORV_OK, or the failure's code, and then zorv_last_error() gives a sentence saying what failed
 * and where (the archive, the member, the sectors or bytes). Reads check every checksum the
 * archive holds: a damaged part fails the read, and no byte of it is given.
 *
 * Threads: one archive may be read (zorv_read, zorv_verify_member) and its members looked at from
 * several threads at once, an emulator's data and audio tracks say. zorv_close must come after
 * every other call on the archive has returned.
 */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && !defined(ZORV_STATIC)
#ifdef ZORV_BUILDING
#define ZORV_API __declspec(dllexport)
#else
#define ZORV_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define ZORV_API __attribute__((visibility("default")))
#else
#define ZORV_API
#endif

/* The version of the library this header came with: compare with zorv_version() at run time. */
#define ZORV_VERSION_MAJOR 1
#define ZORV_VERSION_MINOR 2
#define ZORV_VERSION_PATCH 0
#define ZORV_VERSION_STRING "1.2.0"
/* MAJOR * 10000 + MINOR * 100 + PATCH, for #if. */
#define ZORV_VERSION_NUMBER \
    (ZORV_VERSION_MAJOR * 10000 + ZORV_VERSION_MINOR * 100 + ZORV_VERSION_PATCH)

/* Bytes in a raw CD sector, as a sectors member holds them. */
#define ZORV_SECTOR_SIZE 2352

/* An open archive. */
typedef struct zorv_archive zorv_archive;

/* What a call ended in. New codes may come in later versions: treat an unknown one as failure. */
typedef enum zorv_status
{
    ZORV_OK = 0,
    ZORV_ERROR_ARGUMENT = 1,      /* a null pointer, a member number past the last, ... */
    ZORV_ERROR_READ = 2,          /* the archive could not be opened or read */
    ZORV_ERROR_NOT_ARCHIVE = 3,   /* the file is no ZORV archive */
    ZORV_ERROR_NEWER_VERSION = 4, /* made by a newer version of the format */
    ZORV_ERROR_DAMAGED = 5,       /* a part of the archive fails its checksum or breaks the format */
    ZORV_ERROR_MISMATCH = 6, /* a member's bytes do not give its size and digests (verifying) */
    ZORV_ERROR_BAD_NAME = 7, /* a member name that would leave its folder, or two that clash */
    ZORV_ERROR_MEMORY = 8,   /* memory ran out */
    ZORV_ERROR_NOT_FOUND = 9 /* no member has that name */
} zorv_status;

/* How a member is stored. */
typedef enum zorv_member_kind
{
    ZORV_MEMBER_BYTES = 0,  /* a file as it is: a cue sheet, an image of cooked sectors, ... */
    ZORV_MEMBER_SECTORS = 1 /* a track of raw 2352-byte sectors */
} zorv_member_kind;

/* The library's version at run time, "MAJOR.MINOR.PATCH"; `number` (when not null) gets
 * MAJOR * 10000 + MINOR * 100 + PATCH. */
ZORV_API const char* zorv_version(unsigned* number);

/* The sentence that says why the calling thread's last failed call failed, naming the archive
 * and, for a read, the member and the range. Empty before any failure. Valid until the thread's
 * next call into the library; never null. */
ZORV_API const char* zorv_last_error(void);

/* A short English name of `status` ("damaged archive", ...); never null. */
ZORV_API const char* zorv_status_text(zorv_status status);

/* Opens the archive at `path` (UTF-8) and reads its directory and index, checked, from their
 * copies where the first ones are damaged. On success `*archive` is the open archive, to be
 * closed with zorv_close; otherwise it is null. */
ZORV_API zorv_status zorv_open(const char* path, zorv_archive** archive);

/* Reads `count` bytes from `offset` into `buffer`: returns 0 with `*got` the bytes read (fewer
 * than `count` only at the end of the data), or non-zero when they cannot be read. */
typedef int (*zorv_read_fn)(void* user, uint64_t offset, void* buffer, size_t count,
                            size_t* got);
/* Gives the data's length in bytes in `*size`: returns 0, or non-zero when it cannot tell. */
typedef int (*zorv_size_fn)(void* user, uint64_t* size);

/* Opens an archive whose bytes the caller gives through `read` and `size` (memory, a file inside
 * another archive, a network stream), each called with `user`. `name` (UTF-8, may be null) names
 * the archive in messages. The callbacks are called by one thread at a time, until zorv_close
 * returns; they must keep giving the same bytes. */
ZORV_API zorv_status zorv_open_callbacks(zorv_read_fn read, zorv_size_fn size, void* user,
                                         const char* name, zorv_archive** archive);

/* Closes the archive and frees what it holds; null is allowed. */
ZORV_API void zorv_close(zorv_archive* archive);

/* The number of members; they are numbered from 0, in the archive's order. */
ZORV_API zorv_status zorv_member_count(const zorv_archive* archive, uint32_t* count);

/* The number of the member named `name` (UTF-8, exactly as stored); ZORV_ERROR_NOT_FOUND when no
 * member has it. */
ZORV_API zorv_status zorv_member_find(const zorv_archive* archive, const char* name,
                                      uint32_t* member);

/* The member's file name (UTF-8, no folder), valid until zorv_close. */
ZORV_API zorv_status zorv_member_name(const zorv_archive* archive, uint32_t member,
                                      const char** name);

/* How the member is stored. */
ZORV_API zorv_status zorv_member_kind_of(const zorv_archive* archive, uint32_t member,
                                         zorv_member_kind* kind);

/* The member's size in bytes (a sectors member: 2352 a sector, a partial last one possible). */
ZORV_API zorv_status zorv_member_size(const zorv_archive* archive, uint32_t member,
                                      uint64_t* size);

/* A sectors member: the address (frames from 00:00:00) of its sector 0, from the first sector
 * that has a sync pattern; 0 for a bytes member. */
ZORV_API zorv_status zorv_member_first_frame(const zorv_archive* archive, uint32_t member,
                                             uint32_t* frame);

/* The member's digests as the archive's directory holds them, those of its whole bytes: CRC-32
 * (ISO-HDLC, as zlib's), MD5 (16 bytes) and SHA-1 (20 bytes), as disc catalogues list them.
 * They are what the packer computed; zorv_verify_member checks the bytes against them. Any of
 * `crc32`, `md5`, `sha1` may be null. */
ZORV_API zorv_status zorv_member_digests(const zorv_archive* archive, uint32_t member,
                                         uint32_t* crc32, unsigned char md5[16],
                                         unsigned char sha1[20]);

/* Copies `count` bytes of the member from byte `offset` into `buffer`, fewer only at the member's
 * end (none from its end on); `*got` says how many. Only the parts of the archive the range
 * touches are read and decompressed, each checked against its checksums. On failure `*got` is 0
 * and the `count` bytes of `buffer` are zeros: a damaged archive gives a code and a message,
 * never wrong bytes. Thread-safe. */
ZORV_API zorv_status zorv_read(zorv_archive* archive, uint32_t member, uint64_t offset,
                               void* buffer, size_t count, size_t* got);

/* Reads the whole member and checks its bytes against the size and the digests the directory
 * holds: ZORV_OK, ZORV_ERROR_MISMATCH, or the read's failure. Thread-safe. */
ZORV_API zorv_status zorv_verify_member(zorv_archive* archive, uint32_t member);

#ifdef __cplusplus
}
#endif

/* clang-format on */
#endif
