/* A preloaded library for power-cut tests: it records every change a process makes to
 * the files under one folder, in the order made, in a journal that a test replays to
 * find what a disk would hold had the power failed at the moment the process was killed.
 *
 *   TORVA_POWER_CUT_ROOT     the folder watched (a data directory, or where a copy goes)
 *   TORVA_POWER_CUT_JOURNAL  the journal, outside that folder; appended to
 *
 * Each record: a fixed header (struct JournalRecord), then path, second path and data.
 * Recorded: an existing file opened (O), a file created (C), bytes written at an offset
 * (W, also those sendfile and copy_file_range copy), a size set (T), a file's data
 * synced (S), the whole content of a file written through stdio when it is synced (K), a
 * folder synced (D), everything synced (A: sync, syncfs), a rename (R), an unlink (U), a
 * hard link made (L), a folder made (M) or removed (X), and bytes about to be written to a socket (N), so a
 * test knows what a caller had been told at every point of the journal. Files whose name
 * ends in "-shm" are not recorded: SQLite rebuilds them after a stop. The library calls
 * through to the real functions and changes no result; only the calls a program makes
 * through the dynamic linker are seen (stdio's own writes are not, hence K). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include "tests/power_cut/power_cut_journal.h"


/* The size of g_fds. A descriptor at or above it is passed through to the real calls but leaves no
   record. */
enum { kMaxFds = 65536 };

/* What is known of one open descriptor, which is its index in g_fds. A non-null path is what marks
   the slot as tracked; the other fields of a tracked file mean nothing without it, since forget
   leaves ino, is_dir and opaque as they were. */
struct Tracked {
  uint64_t ino;
  char is_dir;
  char opaque; /* opened through stdio: its writes are not seen */
  char socket; /* not a tracked file: 0 not known yet, 1 a socket, 2 something else */
  char *path;
};

/* Held while a slot is changed and while a record is appended, so records from several threads
   never interleave. It is not recursive: code holding it must not call a wrapper that takes it. */
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_once_t g_once = PTHREAD_ONCE_INIT;
/* Allocated zeroed, so a slot starts as not tracked and with its socket state not yet known. */
static struct Tracked *g_fds;
static char g_root[PATH_MAX];
/* Also the switch for recording: 0 means nothing is watched and the wrappers only pass calls
   through. */
static size_t g_root_length;
static int g_journal = -1;

/* The next definitions of the wrapped functions, filled once by set_up. Code in this library must
   use these where it wants no record, and must have called watching() before the first use. */
static int (*real_open)(const char *, int, ...);
static int (*real_openat)(int, const char *, int, ...);
static FILE *(*real_fopen)(const char *, const char *);
static ssize_t (*real_write)(int, const void *, size_t);
static ssize_t (*real_writev)(int, const struct iovec *, int);
static ssize_t (*real_pwrite)(int, const void *, size_t, off_t);
static int (*real_ftruncate)(int, off_t);
static int (*real_fsync)(int);
static int (*real_fdatasync)(int);
static void (*real_sync)(void);
static int (*real_syncfs)(int);
static ssize_t (*real_sendfile)(int, int, off_t *, size_t);
static ssize_t (*real_copy_file_range)(int, off_t *, int, off_t *, size_t, unsigned);
static int (*real_close)(int);
static int (*real_rename)(const char *, const char *);
static int (*real_renameat)(int, const char *, int, const char *);
static int (*real_renameat2)(int, const char *, int, const char *, unsigned);
static int (*real_unlink)(const char *);
static int (*real_unlinkat)(int, const char *, int);
static int (*real_link)(const char *, const char *);
static int (*real_linkat)(int, const char *, int, const char *, int);
static int (*real_remove)(const char *);
static int (*real_rmdir)(const char *);
static int (*real_mkdir)(const char *, mode_t);
static int (*real_mkdirat)(int, const char *, mode_t);

/* Runs once, from watching. RTLD_NEXT searches the libraries loaded after this one, so each lookup
   finds the real function and not the wrapper of the same name. */
static void set_up(void) {
  real_open = dlsym(RTLD_NEXT, "open");
  real_openat = dlsym(RTLD_NEXT, "openat");
  real_fopen = dlsym(RTLD_NEXT, "fopen");
  real_write = dlsym(RTLD_NEXT, "write");
  real_writev = dlsym(RTLD_NEXT, "writev");
  real_pwrite = dlsym(RTLD_NEXT, "pwrite");
  real_ftruncate = dlsym(RTLD_NEXT, "ftruncate");
  real_fsync = dlsym(RTLD_NEXT, "fsync");
  real_fdatasync = dlsym(RTLD_NEXT, "fdatasync");
  real_sync = dlsym(RTLD_NEXT, "sync");
  real_syncfs = dlsym(RTLD_NEXT, "syncfs");
  real_sendfile = dlsym(RTLD_NEXT, "sendfile");
  real_copy_file_range = dlsym(RTLD_NEXT, "copy_file_range");
  real_close = dlsym(RTLD_NEXT, "close");
  real_rename = dlsym(RTLD_NEXT, "rename");
  real_renameat = dlsym(RTLD_NEXT, "renameat");
  real_renameat2 = dlsym(RTLD_NEXT, "renameat2");
  real_unlink = dlsym(RTLD_NEXT, "unlink");
  real_unlinkat = dlsym(RTLD_NEXT, "unlinkat");
  real_link = dlsym(RTLD_NEXT, "link");
  real_linkat = dlsym(RTLD_NEXT, "linkat");
  real_remove = dlsym(RTLD_NEXT, "remove");
  real_rmdir = dlsym(RTLD_NEXT, "rmdir");
  real_mkdir = dlsym(RTLD_NEXT, "mkdir");
  real_mkdirat = dlsym(RTLD_NEXT, "mkdirat");
  const char *root = getenv("TORVA_POWER_CUT_ROOT");
  const char *journal = getenv("TORVA_POWER_CUT_JOURNAL");
  /* The function pointers are already set by now, so a process started without the two variables
     still works, with recording off. */
  if (root == NULL || journal == NULL || realpath(root, g_root) == NULL) return;
  g_root_length = strlen(g_root);
  g_fds = calloc(kMaxFds, sizeof *g_fds);
  /* Opened with the real function: the wrapper would call watching again inside pthread_once and
     never return. O_APPEND puts each write at the journal's end, and O_CLOEXEC keeps the
     descriptor from a program started by exec, which opens its own. */
  g_journal = real_open(journal, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (g_fds == NULL || g_journal < 0) g_root_length = 0;
}

/* Besides answering whether recording is on, this makes sure the real_ pointers are loaded. That
   is why many wrappers call it and ignore the result. */
static int watching(void) {
  pthread_once(&g_once, set_up);
  return g_root_length > 0;
}

/* The absolute path of a name, its folder resolved; 0 when the folder does not exist. */
static int absolute(int dirfd, const char *name, char *out) {
  /* Twice PATH_MAX, as a folder and a name may each take up to that much before they are resolved. */
  char joined[PATH_MAX * 2];
  if (name[0] == '/') {
    snprintf(joined, sizeof joined, "%s", name);
  } else {
    char base[PATH_MAX];
    if (dirfd == AT_FDCWD) {
      if (getcwd(base, sizeof base) == NULL) return 0;
    } else {
      char link[64];
      /* The kernel shows each descriptor as a link to what it has open, which gives the folder's
         path. readlink adds no terminator, hence the byte kept free and the '\0' set below. */
      snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
      ssize_t n = readlink(link, base, sizeof base - 1);
      if (n <= 0) return 0;
      base[n] = '\0';
    }
    snprintf(joined, sizeof joined, "%s/%s", base, name);
  }
  /* Trailing slashes go first, so that "/data/logs/" gives the leaf "logs" and not an empty one. */
  size_t length = strlen(joined);
  while (length > 1 && joined[length - 1] == '/') joined[--length] = '\0';
  char *slash = strrchr(joined, '/');
  const char *leaf = slash + 1;
  /* Only the folder is resolved, not the leaf. The leaf may not exist yet, as before a create, and
     when it is a symbolic link, a rename or unlink acts on the link and not on its target. */
  char folder[PATH_MAX];
  /* The only slash is the leading one, as in "/data"; cutting there would leave an empty folder
     name. */
  if (slash == joined) {
    strcpy(folder, "/");
  } else {
    *slash = '\0';
    if (realpath(joined, folder) == NULL) return 0;
  }
  /* These leaves name a folder by its position, so joining them on would give a second spelling of
     the same path, and the replay knows folders by their path. */
  if (strcmp(leaf, ".") == 0 || strcmp(leaf, "..") == 0) {
    return realpath(name, out) != NULL;
  }
  /* A folder of "/" is printed as nothing, so the result is "/data" and not "//data". */
  snprintf(out, PATH_MAX, "%s/%s", strcmp(folder, "/") == 0 ? "" : folder, leaf);
  return 1;
}

static int under_root(const char *path) {
  if (strncmp(path, g_root, g_root_length) != 0) return 0;
  /* The prefix must end at a path boundary: with the root "/data", "/data/x" and "/data" itself
     pass, but "/database" does not. */
  if (path[g_root_length] != '/' && path[g_root_length] != '\0') return 0;
  size_t length = strlen(path);
  return !(length > 4 && strcmp(path + length - 4, "-shm") == 0);
}

/* Append one record; called with g_lock held. */
static void record(char op, uint64_t ino, uint64_t offset, const char *path, const char *path2,
                   const void *data, uint64_t data_length) {
  struct JournalRecord r;
  /* Clears the padding too, so no stray memory reaches the journal. */
  memset(&r, 0, sizeof r);
  r.op = op;
  r.ino = ino;
  r.offset = offset;
  r.data_length = data_length;
  r.path_length = path ? (uint32_t)strlen(path) : 0;
  r.path2_length = path2 ? (uint32_t)strlen(path2) : 0;
  /* For example, a file created with a 10-byte path makes a record of 40 + 10 = 50 bytes. The
     reader finds the next record by this same sum, so the lengths in the header must match what
     follows exactly. */
  size_t total = sizeof r + r.path_length + r.path2_length + data_length;
  char *buffer = malloc(total);
  /* Going on without the record would leave a gap that the replay could not notice, so the process
     stops instead. */
  if (buffer == NULL) abort();
  char *at = buffer;
  memcpy(at, &r, sizeof r);
  at += sizeof r;
  if (r.path_length) memcpy(at, path, r.path_length);
  at += r.path_length;
  if (r.path2_length) memcpy(at, path2, r.path2_length);
  at += r.path2_length;
  if (data_length) memcpy(at, data, data_length);
  /* The record is built whole and normally goes out in one write; the loop finishes a short one.
     real_write is used because the wrapper would come back here with g_lock held. */
  const char *left = buffer;
  while (total > 0) {
    ssize_t n = real_write(g_journal, left, total);
    if (n <= 0) abort();
    left += n;
    total -= (size_t)n;
  }
  free(buffer);
}

/* Empties a slot; called with g_lock held. The socket state goes back to unknown because the
   number may next be given to something of another kind. */
static void forget(int fd) {
  if (fd < 0 || fd >= kMaxFds || g_fds == NULL) return;
  free(g_fds[fd].path);
  g_fds[fd].path = NULL;
  g_fds[fd].socket = 0;
}

/* Record bytes about to go to a socket. */
static void telling(int fd, const void *data, size_t size) {
  /* Called before the real write. Recorded afterwards, a reply could reach the caller and the
     process be killed with nothing in the journal to show that the caller was told. */
  if (size == 0 || !watching() || fd < 0 || fd >= kMaxFds) return;
  pthread_mutex_lock(&g_lock);
  if (g_fds[fd].path == NULL && g_fds[fd].socket == 0) {
    struct stat st;
    /* fstat is asked once for each untracked descriptor; the answer stays in the slot until forget
       clears it. */
    g_fds[fd].socket = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) ? 1 : 2;
  }
  if (g_fds[fd].path == NULL && g_fds[fd].socket == 1) record('N', 0, 0, NULL, NULL, data, size);
  pthread_mutex_unlock(&g_lock);
}

/* Gives the slot only while it is tracked. The pointer should be used with g_lock held, since a
   close in another thread frees the path. */
static struct Tracked *tracked(int fd) {
  if (fd < 0 || fd >= kMaxFds || g_fds == NULL || g_fds[fd].path == NULL) return NULL;
  return &g_fds[fd];
}

/* After an open that returned fd: track it when it lies under the root. */
static void opened(int fd, const char *path, int existed, int truncated, int opaque) {
  struct stat st;
  if (fd < 0 || fd >= kMaxFds || fstat(fd, &st) != 0) return;
  /* Devices, pipes and the like have no content or names for the replay to restore. */
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return;
  pthread_mutex_lock(&g_lock);
  /* A stream closed by fclose does not pass through the close wrapper, so the slot may still hold
     the last file that had this number. */
  forget(fd);
  g_fds[fd].ino = st.st_ino;
  g_fds[fd].is_dir = S_ISDIR(st.st_mode);
  g_fds[fd].opaque = (char)opaque;
  g_fds[fd].path = strdup(path);
  if (!g_fds[fd].is_dir) {
    /* The replay learns which file an inode belongs to from this record and skips writes to inodes
       it has not met, so it must come before any other record of the file. */
    record(existed ? 'O' : 'C', st.st_ino, 0, path, NULL, NULL, 0);
    /* Truncation by the open flags never reaches ftruncate, so it is recorded here as a size of 0.
       A new file is empty anyway. */
    if (existed && truncated) record('T', st.st_ino, 0, NULL, NULL, NULL, 0);
  }
  pthread_mutex_unlock(&g_lock);
}

static int open_common(int dirfd, const char *name, int flags, mode_t mode) {
  char path[PATH_MAX];
  int watched = watching() && name != NULL && absolute(dirfd, name, path) && under_root(path);
  struct stat st;
  /* Must be asked before the open, which may itself create the file; afterwards O and C could not
     be told apart. */
  int existed = watched && lstat(path, &st) == 0;
  int fd = real_openat(dirfd, name, flags, mode);
  if (watched && fd >= 0) opened(fd, path, existed, (flags & O_TRUNC) != 0, 0);
  return fd;
}

static mode_t mode_argument(int flags, va_list ap) {
  /* The caller passes a mode only when the flags can create a file, and reading an argument that
     was not passed is undefined. The double-underscore bit is tested because O_TMPFILE also
     contains O_DIRECTORY, which an ordinary open of a folder sets. */
  return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char *name, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_argument(flags, ap);
  va_end(ap);
  return open_common(AT_FDCWD, name, flags, mode);
}
/* Programs built for large files call the 64 names, so each needs its own wrapper; otherwise those
   calls would go unseen. */
int open64(const char *name, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_argument(flags, ap);
  va_end(ap);
  return open_common(AT_FDCWD, name, flags, mode);
}
int openat(int dirfd, const char *name, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_argument(flags, ap);
  va_end(ap);
  return open_common(dirfd, name, flags, mode);
}
int openat64(int dirfd, const char *name, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_argument(flags, ap);
  va_end(ap);
  return open_common(dirfd, name, flags, mode);
}
int creat(const char *name, mode_t mode) {
  return open_common(AT_FDCWD, name, O_WRONLY | O_CREAT | O_TRUNC, mode);
}
int creat64(const char *name, mode_t mode) { return creat(name, mode); }

/* The C library opens the file internally without calling the open wrapper, so the stream's
   descriptor is tracked here, marked opaque. */
static FILE *fopen_common(const char *name, const char *how) {
  char path[PATH_MAX];
  int watched = watching() && name != NULL && absolute(AT_FDCWD, name, path) && under_root(path);
  struct stat st;
  int existed = watched && lstat(path, &st) == 0;
  FILE *file = real_fopen(name, how);
  /* Only the "w" modes empty an existing file; "r" and "a" leave its bytes. */
  if (watched && file != NULL) opened(fileno(file), path, existed, how[0] == 'w', 1);
  return file;
}
FILE *fopen(const char *name, const char *how) { return fopen_common(name, how); }
FILE *fopen64(const char *name, const char *how) { return fopen_common(name, how); }

/* Records the n bytes the real call accepted, not the size asked for. A failed or empty write
   leaves no record. */
static void wrote(int fd, const void *data, ssize_t n, off_t offset) {
  if (n <= 0 || !watching()) return;
  pthread_mutex_lock(&g_lock);
  struct Tracked *t = tracked(fd);
  if (t != NULL && !t->is_dir) record('W', t->ino, (uint64_t)offset, NULL, NULL, data, (uint64_t)n);
  pthread_mutex_unlock(&g_lock);
}

ssize_t write(int fd, const void *data, size_t size) {
  telling(fd, data, size);
  ssize_t n = real_write(fd, data, size);
  /* The position now stands just after the new bytes, so going back n gives their start: 50 bytes
     ending at 150 began at 100. This holds for O_APPEND too, where the position before the write
     would mislead. Checking the slot first spares sockets and pipes the seek. */
  if (n > 0 && tracked(fd) != NULL) wrote(fd, data, n, lseek(fd, 0, SEEK_CUR) - n);
  return n;
}

ssize_t writev(int fd, const struct iovec *iov, int count) {
  watching();
  ssize_t n = real_writev(fd, iov, count);
  if (n > 0 && tracked(fd) != NULL) {
    char *joined = malloc((size_t)n);
    if (joined == NULL) abort();
    size_t at = 0;
    for (int i = 0; i < count && at < (size_t)n; ++i) {
      /* A short write may end inside a part. With n = 10 and parts of 6 and 8 bytes, 6 are taken
         from the first and 4 from the second. */
      size_t part = iov[i].iov_len < (size_t)n - at ? iov[i].iov_len : (size_t)n - at;
      memcpy(joined + at, iov[i].iov_base, part);
      at += part;
    }
    wrote(fd, joined, n, lseek(fd, 0, SEEK_CUR) - n);
    free(joined);
  }
  return n;
}

ssize_t pwrite(int fd, const void *data, size_t size, off_t offset) {
  watching();
  ssize_t n = real_pwrite(fd, data, size, offset);
  /* pwrite does not move the file position, so the caller's offset is the one recorded. */
  wrote(fd, data, n, offset);
  return n;
}
ssize_t pwrite64(int fd, const void *data, size_t size, off_t offset) { return pwrite(fd, data, size, offset); }

/* Bytes copied inside the kernel into a tracked file: read back from the source, at the
 * offset they came from, and recorded as a write at the offset they went to. */
static void copied(int in, off_t in_at, int out, off_t out_at, ssize_t n) {
  if (n <= 0 || tracked(out) == NULL) return;
  char *data = malloc((size_t)n);
  if (data == NULL) abort();
  /* pread leaves the source's position alone, so the program sees no difference. */
  if (pread(in, data, (size_t)n, in_at) == n) wrote(out, data, n, out_at);
  free(data);
}

ssize_t sendfile(int out, int in, off_t *offset, size_t count) {
  watching();
  /* Both offsets are taken before the call, which moves them on; read afterwards, they would point
     past the copied bytes. */
  const off_t in_at = offset != NULL ? *offset : lseek(in, 0, SEEK_CUR);
  const off_t out_at = lseek(out, 0, SEEK_CUR);
  ssize_t n = real_sendfile(out, in, offset, count);
  copied(in, in_at, out, out_at, n);
  return n;
}
ssize_t sendfile64(int out, int in, off_t *offset, size_t count) { return sendfile(out, in, offset, count); }

ssize_t copy_file_range(int in, off_t *in_offset, int out, off_t *out_offset, size_t count, unsigned flags) {
  watching();
  /* Each side uses either the caller's offset or the descriptor's own position, and the kernel
     advances whichever was used. */
  const off_t in_at = in_offset != NULL ? *in_offset : lseek(in, 0, SEEK_CUR);
  const off_t out_at = out_offset != NULL ? *out_offset : lseek(out, 0, SEEK_CUR);
  ssize_t n = real_copy_file_range(in, in_offset, out, out_offset, count, flags);
  copied(in, in_at, out, out_at, n);
  return n;
}

int ftruncate(int fd, off_t size) {
  watching();
  int rc = real_ftruncate(fd, size);
  /* Recorded after the real call succeeds, for growth as well as shrinking; the replay fills added
     bytes with zeros. */
  if (rc == 0 && g_root_length > 0) {
    pthread_mutex_lock(&g_lock);
    struct Tracked *t = tracked(fd);
    if (t != NULL && !t->is_dir) record('T', t->ino, (uint64_t)size, NULL, NULL, NULL, 0);
    pthread_mutex_unlock(&g_lock);
  }
  return rc;
}
int ftruncate64(int fd, off_t size) { return ftruncate(fd, size); }

/* Turns a successful sync into the record that fits the descriptor: a folder, a stdio file or a
   plain file. An untracked descriptor gives none. */
static void synced(int fd) {
  if (g_root_length == 0) return;
  pthread_mutex_lock(&g_lock);
  struct Tracked *t = tracked(fd);
  if (t != NULL && t->is_dir) {
    /* The path is what the replay looks a folder up by, so no inode is given. */
    record('D', 0, 0, t->path, NULL, NULL, 0);
  } else if (t != NULL && t->opaque) {
    /* The writes were not seen, so the content is read back whole and replaces what the replay
       holds. The extra byte keeps malloc from being asked for 0 bytes when the file is empty. */
    struct stat st;
    char *content = NULL;
    ssize_t n = 0;
    if (fstat(fd, &st) == 0 && (content = malloc((size_t)st.st_size + 1)) != NULL)
      n = pread(fd, content, (size_t)st.st_size, 0);
    record('K', t->ino, 0, NULL, NULL, content, n > 0 ? (uint64_t)n : 0);
    free(content);
  } else if (t != NULL) {
    /* Needs no data: the replay makes safe the writes it has gathered for this inode since the
       last sync. */
    record('S', t->ino, 0, NULL, NULL, NULL, 0);
  }
  pthread_mutex_unlock(&g_lock);
}

int fsync(int fd) {
  watching();
  int rc = real_fsync(fd);
  /* Recorded only once the real sync has succeeded. A process killed in between leaves a journal
     that promises less than the disk holds, never more. */
  if (rc == 0) synced(fd);
  return rc;
}
int fdatasync(int fd) {
  watching();
  int rc = real_fdatasync(fd);
  if (rc == 0) synced(fd);
  return rc;
}

/* Carries neither path nor inode, as the replay applies it to every file and name it knows. */
static void synced_all(void) {
  if (g_root_length == 0) return;
  pthread_mutex_lock(&g_lock);
  record('A', 0, 0, NULL, NULL, NULL, 0);
  pthread_mutex_unlock(&g_lock);
}
void sync(void) {
  watching();
  real_sync();
  /* sync returns nothing, so there is no result to test as syncfs has. */
  synced_all();
}
int syncfs(int fd) {
  watching();
  int rc = real_syncfs(fd);
  if (rc == 0) synced_all();
  return rc;
}

int close(int fd) {
  if (watching()) {
    pthread_mutex_lock(&g_lock);
    /* Must come before the real close. Once the number is free, another thread's open may receive
       it, and forgetting then would wipe that file's slot. */
    forget(fd);
    pthread_mutex_unlock(&g_lock);
  }
  return real_close(fd);
}

/* A name about to go: its inode, when it lies under the root. */
static int named(int dirfd, const char *name, char *path, struct stat *st) {
  /* Must run before the call that takes the name away, since lstat finds nothing afterwards. lstat
     describes a symbolic link itself, as rename and unlink act on it. path and st are to be used
     only when this returns 1. */
  return watching() && name != NULL && absolute(dirfd, name, path) && under_root(path) &&
         lstat(path, st) == 0;
}

static void renamed(const char *from, const char *to, const struct stat *st) {
  pthread_mutex_lock(&g_lock);
  /* The offset field carries 1 for a folder, which tells the replay to move every path below it as
     well; a file's rename becomes one name removed and one added. */
  record('R', st->st_ino, S_ISDIR(st->st_mode), from, to, NULL, 0);
  pthread_mutex_unlock(&g_lock);
}

int renameat2(int fromfd, const char *from, int tofd, const char *to, unsigned flags) {
  char source[PATH_MAX], target[PATH_MAX];
  struct stat st;
  /* Both ends must lie under the root for a record. The target is resolved only if the source
     passed, and source and st are read later only when watched is 1. */
  int watched = named(fromfd, from, source, &st) && absolute(tofd, to, target) && under_root(target);
  /* A C library without this function leaves the pointer NULL; the caller then gets the error of a
     system call the kernel lacks. */
  int rc = real_renameat2 ? real_renameat2(fromfd, from, tofd, to, flags) : (errno = ENOSYS, -1);
  if (rc == 0 && watched) renamed(source, target, &st);
  return rc;
}
int renameat(int fromfd, const char *from, int tofd, const char *to) {
  char source[PATH_MAX], target[PATH_MAX];
  struct stat st;
  int watched = named(fromfd, from, source, &st) && absolute(tofd, to, target) && under_root(target);
  int rc = real_renameat(fromfd, from, tofd, to);
  if (rc == 0 && watched) renamed(source, target, &st);
  return rc;
}
int rename(const char *from, const char *to) {
  char source[PATH_MAX], target[PATH_MAX];
  struct stat st;
  int watched = named(AT_FDCWD, from, source, &st) && absolute(AT_FDCWD, to, target) && under_root(target);
  int rc = real_rename(from, to);
  if (rc == 0 && watched) renamed(source, target, &st);
  return rc;
}

/* A second name for a file: recorded with the name it was reached by. */
static void linked(const char *from, const char *to, const struct stat *st) {
  pthread_mutex_lock(&g_lock);
  /* The replay finds the file by the first path and gives it the second, so the order of the two
     matters. */
  record('L', st->st_ino, 0, from, to, NULL, 0);
  pthread_mutex_unlock(&g_lock);
}

int linkat(int fromfd, const char *from, int tofd, const char *to, int flags) {
  char source[PATH_MAX], target[PATH_MAX];
  struct stat st;
  int watched = named(fromfd, from, source, &st) && absolute(tofd, to, target) && under_root(target);
  int rc = real_linkat(fromfd, from, tofd, to, flags);
  if (rc == 0 && watched) linked(source, target, &st);
  return rc;
}
int link(const char *from, const char *to) {
  char source[PATH_MAX], target[PATH_MAX];
  struct stat st;
  int watched = named(AT_FDCWD, from, source, &st) && absolute(AT_FDCWD, to, target) && under_root(target);
  int rc = real_link(from, to);
  if (rc == 0 && watched) linked(source, target, &st);
  return rc;
}

static void removed(const char *path, const struct stat *st) {
  pthread_mutex_lock(&g_lock);
  /* The kind comes from the type seen before the removal, not from the function called, because
     unlinkat and remove can each take away a file or a folder. */
  record(S_ISDIR(st->st_mode) ? 'X' : 'U', st->st_ino, 0, path, NULL, NULL, 0);
  pthread_mutex_unlock(&g_lock);
}

int unlinkat(int dirfd, const char *name, int flags) {
  char path[PATH_MAX];
  struct stat st;
  int watched = named(dirfd, name, path, &st);
  int rc = real_unlinkat(dirfd, name, flags);
  if (rc == 0 && watched) removed(path, &st);
  return rc;
}
int unlink(const char *name) {
  char path[PATH_MAX];
  struct stat st;
  int watched = named(AT_FDCWD, name, path, &st);
  int rc = real_unlink(name);
  if (rc == 0 && watched) removed(path, &st);
  return rc;
}
int rmdir(const char *name) {
  char path[PATH_MAX];
  struct stat st;
  int watched = named(AT_FDCWD, name, path, &st);
  int rc = real_rmdir(name);
  if (rc == 0 && watched) removed(path, &st);
  return rc;
}
int remove(const char *name) {
  char path[PATH_MAX];
  struct stat st;
  int watched = named(AT_FDCWD, name, path, &st);
  int rc = real_remove(name);
  if (rc == 0 && watched) removed(path, &st);
  return rc;
}

static void made(const char *path) {
  struct stat st;
  /* Unlike a removal, a new folder has an inode only after the call, so it is looked up here. */
  if (lstat(path, &st) != 0) return;
  pthread_mutex_lock(&g_lock);
  record('M', st.st_ino, 0, path, NULL, NULL, 0);
  pthread_mutex_unlock(&g_lock);
}
int mkdirat(int dirfd, const char *name, mode_t mode) {
  char path[PATH_MAX];
  /* The path is resolved before the call; the new folder need not exist, as only its parent is
     looked up. */
  int watched = watching() && absolute(dirfd, name, path) && under_root(path);
  int rc = real_mkdirat(dirfd, name, mode);
  if (rc == 0 && watched) made(path);
  return rc;
}
/* Goes through the mkdirat wrapper, which does the recording; with AT_FDCWD the two calls mean the
   same. */
int mkdir(const char *name, mode_t mode) { return mkdirat(AT_FDCWD, name, mode); }
