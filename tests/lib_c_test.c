/* libzorv from C99 (built with -std=c99 -pedantic): the header compiles as C, and a golden archive
 * (argv[1], disc.zorv) reads the same by its path and from memory through the callbacks; a byte
 * flipped in memory fails the read with a message and zeros in the buffer.
 * Usage: lib_c_test ARCHIVE */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zorv.h>

/* Failed checks are counted and the run goes on, so one run reports as many faults as it can. The
   count decides the exit code at the end of main. */
static int failures = 0;

/* The do-while makes the macro a single statement, so it can follow an `if` without braces, as it
   does below. The condition is evaluated once, which matters because many of them open or read an
   archive. */
#define CHECK(condition)                                                                           \
    do                                                                                             \
    {                                                                                              \
        if (!(condition))                                                                          \
        {                                                                                          \
            fprintf(stderr, "%s:%d: %s failed (%s)\n", __FILE__, __LINE__, #condition,             \
                    zorv_last_error());                                                            \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* main owns the bytes. An archive opened over them reads through a pointer to this struct, so both
   must outlive that archive, and a byte changed here is what its later reads see. */
struct memory
{
    unsigned char* bytes;
    size_t size;
};

static int read_memory(void* user, uint64_t offset, void* buffer, size_t count, size_t* got)
{
    const struct memory* m = (const struct memory*)user;
    /* The offset is compared while still 64 bits wide and narrowed only when it fits. Past the end
       it becomes the size, which leaves nothing to copy. With 100 bytes, a request for 20 at
       offset 90 gets 10. A short read still returns 0, so the caller learns of it from `got`
       alone. */
    size_t at = offset < m->size ? (size_t)offset : m->size;
    *got = count < m->size - at ? count : m->size - at;
    memcpy(buffer, m->bytes + at, *got);
    return 0;
}

static int size_of_memory(void* user, uint64_t* size)
{
    *size = ((const struct memory*)user)->size;
    return 0;
}

/* The whole member `name` into a new buffer; NULL when it cannot be read. */
static unsigned char* read_member(zorv_archive* archive, const char* name, uint64_t* size)
{
    uint32_t member;
    unsigned char* bytes;
    size_t got;
    if (zorv_member_find(archive, name, &member) != ZORV_OK ||
        zorv_member_size(archive, member, size) != ZORV_OK)
        return NULL;
    /* One byte more than the member is allocated and asked for. An empty member still gets a real
       buffer, and the read must stop at the member's end by itself, which the comparison of `got`
       with the size confirms. The caller frees the result. */
    bytes = (unsigned char*)malloc((size_t)*size + 1);
    if (!bytes || zorv_read(archive, member, 0, bytes, (size_t)*size + 1, &got) != ZORV_OK ||
        got != *size)
    {
        free(bytes);
        return NULL;
    }
    return bytes;
}

int main(int argc, char** argv)
{
    zorv_archive* by_path = NULL;
    zorv_archive* by_memory = NULL;
    struct memory memory = {NULL, 0};
    unsigned number = 0;
    uint32_t count = 0, m;
    FILE* file;
    long length;

    if (argc != 2)
    {
        fprintf(stderr, "usage: lib_c_test ARCHIVE\n");
        return 2;
    }
    CHECK(strcmp(zorv_version(&number), ZORV_VERSION_STRING) == 0);
    CHECK(number == ZORV_VERSION_NUMBER);

    CHECK(zorv_open(argv[1], &by_path) == ZORV_OK);
    file = fopen(argv[1], "rb");
    CHECK(file != NULL);
    /* Nothing below can work without both the open archive and the file, so this ends the run
       instead of counting on. */
    if (!by_path || !file)
        return 1;
    fseek(file, 0, SEEK_END);
    length = ftell(file);
    /* The size was found by seeking to the end, so the position has to go back to the start before
       the bytes are read. */
    rewind(file);
    memory.size = (size_t)length;
    memory.bytes = (unsigned char*)malloc(memory.size);
    CHECK(memory.bytes && fread(memory.bytes, 1, memory.size, file) == memory.size);
    fclose(file);
    /* The name "memory" stands in for a path. The damage test at the end looks for it in the error
       message. */
    CHECK(zorv_open_callbacks(read_memory, size_of_memory, &memory, "memory", &by_memory) ==
          ZORV_OK);
    if (!by_memory)
        return 1;

    CHECK(zorv_member_count(by_path, &count) == ZORV_OK && count >= 2);
    for (m = 0; m < count; ++m)
    {
        const char* name = NULL;
        zorv_member_kind kind;
        uint64_t size_path = 0, size_memory = 0;
        unsigned char* a;
        unsigned char* b;
        CHECK(zorv_member_name(by_path, m, &name) == ZORV_OK && name != NULL);
        CHECK(zorv_member_kind_of(by_path, m, &kind) == ZORV_OK);
        a = read_member(by_path, name, &size_path);
        /* The member is looked up by the name the other archive gave, so a name that differed
           between the two would show as a failed read. */
        b = read_member(by_memory, name, &size_memory);
        CHECK(a != NULL && b != NULL && size_path == size_memory);
        if (a && b)
            CHECK(memcmp(a, b, (size_t)size_path) == 0);
        CHECK(zorv_verify_member(by_memory, m) == ZORV_OK);
        printf("%s %s %llu\n", name, kind == ZORV_MEMBER_SECTORS ? "sectors" : "bytes",
               (unsigned long long)size_path);
        free(a);
        free(b);
    }
    /* Closed before the bytes are changed, so the damage is met by a newly opened archive and not
       by one that may already have read them. */
    zorv_close(by_memory);

    /* Bytes flipped just after the header, in the first chunks (the catalogue is at the end):
     * the open works, and the member there fails to read, with zeros and a message. */
    {
        size_t i;
        int damaged_read = 0;
        for (i = 100; i < 164 && i < memory.size; ++i)
            memory.bytes[i] ^= 0xFF;
        CHECK(zorv_open_callbacks(read_memory, size_of_memory, &memory, "memory", &by_memory) ==
              ZORV_OK);
        for (m = 0; by_memory && m < count && !damaged_read; ++m)
        {
            unsigned char buffer[4096];
            /* Both the count of 1 and the 0xEE fill are values a failed read must replace. Without
               them, a call that wrote nothing could pass for one that reported no bytes and
               cleared the buffer. */
            size_t got = 1;
            zorv_status status;
            memset(buffer, 0xEE, sizeof buffer);
            status = zorv_read(by_memory, m, 0, buffer, sizeof buffer, &got);
            /* Members the damage does not touch read well and are passed over. The search ends at
               the first one that fails in the full manner required: the damaged status, no bytes,
               the archive's name in the message and a buffer of zeros. */
            if (status != ZORV_OK)
            {
                size_t k;
                damaged_read = status == ZORV_ERROR_DAMAGED && got == 0 &&
                               strstr(zorv_last_error(), "memory") != NULL;
                for (k = 0; k < sizeof buffer; ++k)
                    damaged_read = damaged_read && buffer[k] == 0;
            }
        }
        zorv_close(by_memory);
        CHECK(damaged_read);
    }
    /* Freed only after the archive reading from it is closed. */
    free(memory.bytes);
    zorv_close(by_path);
    if (failures)
        fprintf(stderr, "%d failures\n", failures);
    return failures ? 1 : 0;
}
