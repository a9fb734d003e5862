/*
 * The floor: the least a dry run over a tree can do on Linux without io_uring,
 * written plainly in C to time ostrevel-cli against.
 *
 *   floor [-j THREADS] FOLDER
 *
 * THREADS threads (2 by default) share a stack of folders to list. A thread
 * takes a folder, opens it by name in its open parent (openat), lists it with
 * getdents64, pushes its subfolders (hidden ones, with a leading dot, are
 * skipped) and handles each regular file whose name ends in ".vtf" (any case)
 * at once, as ostrevel-cli's dry run does: openat(O_RDWR | O_NONBLOCK) in the
 * open folder, flock(LOCK_EX | LOCK_NB), pread of the first 336 bytes, close.
 * Nothing is written, nothing but a summary is printed. No order is kept: the
 * floor owes its output no order.
 *
 * Built by bench/run_bench.py and bench/compare_cli.py with the system's C
 * compiler (cc -O2 -pthread); it is no part of the product.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

enum { HeaderBytes = 336, ListingBytes = 32768 };

/* An open folder, closed once its own listing and every subfolder waiting to
 * be opened in it are done with it. */
struct Folder {
    int fd;
    atomic_int users;
};

/* A folder waiting to be listed: its name in its open parent. */
struct Pending {
    struct Folder* parent;
    char* name;
};

static struct {
    pthread_mutex_t lock;
    pthread_cond_t ready;
    struct Pending* items;
    size_t count;
    size_t capacity;
    int busy; /* threads listing a folder, which may push more */
} stack = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, NULL, 0, 0, 0};

static atomic_long filesRead;
static atomic_long filesAbove74;
static atomic_long failures;

static void Release(struct Folder* folder) {
    if (folder != NULL && atomic_fetch_sub(&folder->users, 1) == 1) {
        close(folder->fd);
        free(folder);
    }
}

static void Push(struct Folder* parent, const char* name) {
    pthread_mutex_lock(&stack.lock);
    if (stack.count == stack.capacity) {
        stack.capacity = stack.capacity ? stack.capacity * 2 : 256;
        stack.items = realloc(stack.items, stack.capacity * sizeof *stack.items);
        if (stack.items == NULL) {
            abort();
        }
    }
    atomic_fetch_add(&parent->users, 1);
    stack.items[stack.count].parent = parent;
    stack.items[stack.count].name = strdup(name);
    ++stack.count;
    pthread_cond_signal(&stack.ready);
    pthread_mutex_unlock(&stack.lock);
}

/* The next folder to list; false once the stack is empty and nobody can push. */
static int Pop(struct Pending* item, int finishedOne) {
    pthread_mutex_lock(&stack.lock);
    stack.busy -= finishedOne;
    while (stack.count == 0 && stack.busy > 0) {
        pthread_cond_wait(&stack.ready, &stack.lock);
    }
    if (stack.count == 0) {
        pthread_cond_broadcast(&stack.ready);
        pthread_mutex_unlock(&stack.lock);
        return 0;
    }
    *item = stack.items[--stack.count];
    ++stack.busy;
    pthread_mutex_unlock(&stack.lock);
    return 1;
}

static int IsVtfName(const char* name) {
    const size_t length = strlen(name);
    return length >= 4 && strcasecmp(name + length - 4, ".vtf") == 0;
}

static void ReadFile(int folderFd, const char* name) {
    const int fd = openat(folderFd, name, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        atomic_fetch_add(&failures, 1);
        return;
    }
    unsigned char header[HeaderBytes];
    ssize_t got = -1;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        got = pread(fd, header, sizeof header, 0);
    }
    close(fd);
    if (got < 0) {
        atomic_fetch_add(&failures, 1);
        return;
    }
    atomic_fetch_add(&filesRead, 1);
    if (got >= 12 && memcmp(header, "VTF\0", 4) == 0 && header[4] == 7 && header[5] == 0 &&
        header[6] == 0 && header[7] == 0 && (signed char)header[8] > 4) {
        atomic_fetch_add(&filesAbove74, 1);
    }
}

static void List(struct Pending item, char* buffer) {
    const int fd = openat(item.parent ? item.parent->fd : AT_FDCWD, item.name,
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    Release(item.parent);
    free(item.name);
    if (fd < 0) {
        atomic_fetch_add(&failures, 1);
        return;
    }
    struct Folder* folder = malloc(sizeof *folder);
    if (folder == NULL) {
        abort();
    }
    folder->fd = fd;
    atomic_init(&folder->users, 1);
    for (;;) {
        const long size = syscall(SYS_getdents64, fd, buffer, ListingBytes);
        if (size <= 0) {
            if (size < 0) {
                atomic_fetch_add(&failures, 1);
            }
            break;
        }
        for (long at = 0; at < size;) {
            const struct dirent64* entry = (const struct dirent64*)(buffer + at);
            at += entry->d_reclen;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN || type == DT_LNK) {
                struct stat status;
                type = fstatat(fd, entry->d_name, &status, 0) != 0 ? DT_UNKNOWN
                       : S_ISDIR(status.st_mode)                   ? DT_DIR
                       : S_ISREG(status.st_mode)                   ? DT_REG
                                                                   : DT_UNKNOWN;
            }
            if (type == DT_DIR && entry->d_name[0] != '.') {
                Push(folder, entry->d_name);
            } else if (type == DT_REG && IsVtfName(entry->d_name)) {
                ReadFile(fd, entry->d_name);
            }
        }
    }
    Release(folder);
}

static void* Work(void* unused) {
    (void)unused;
    char* buffer = malloc(ListingBytes);
    if (buffer == NULL) {
        abort();
    }
    struct Pending item;
    int finished = 0;
    while (Pop(&item, finished)) {
        List(item, buffer);
        finished = 1;
    }
    free(buffer);
    return NULL;
}

int main(int argc, char** argv) {
    int threads = 2;
    if (argc == 4 && strcmp(argv[1], "-j") == 0) {
        threads = atoi(argv[2]);
        argv += 2;
        argc -= 2;
    }
    if (argc != 2 || threads < 1 || threads > 256) {
        fprintf(stderr, "usage: floor [-j THREADS] FOLDER\n");
        return 2;
    }
    stack.items = malloc(sizeof *stack.items);
    stack.capacity = 1;
    stack.items[0].parent = NULL;
    stack.items[0].name = strdup(argv[1]);
    stack.count = 1;

    pthread_t helpers[256];
    for (int i = 1; i < threads; ++i) {
        if (pthread_create(&helpers[i], NULL, Work, NULL) != 0) {
            threads = i;
            break;
        }
    }
    Work(NULL);
    for (int i = 1; i < threads; ++i) {
        pthread_join(helpers[i], NULL);
    }
    printf("%ld .vtf files read, %ld above 7.4, %ld failures\n", atomic_load(&filesRead),
           atomic_load(&filesAbove74), atomic_load(&failures));
    return atomic_load(&failures) != 0;
}
