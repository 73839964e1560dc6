// SPDX-License-Identifier: GPL-2.0
/*
 * Which calls of the real OS seam a run of the stage's static tools made.
 * Linked into those tools only (scripts/kernel-stage.sh) with the linker's
 * --wrap for each C library function the seam forwards to, and for nothing
 * else: the seam is the only code that names them. When the environment
 * names a file in ZQ_SEAM_TALLY, the tool appends one line per seam call it
 * made ("open 12") to it on exit.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

/* Seam call, the C library function it forwards to. */
#define SEAM_CALLS(X)                                              \
	X(open, open) X(read, read) X(write, write) X(lseek, lseek)   \
	X(close, close) X(stat, stat) X(fstat, fstat)                  \
	X(list_dir, opendir) X(mkdir, mkdir) X(mknod, mknod)           \
	X(unlink, unlink) X(rename, rename) X(socket, socket)          \
	X(ioctl, ioctl) X(flock, flock) X(uname, uname)                \
	X(geteuid, geteuid) X(run_shell, system)                       \
	X(run_shell_output, popen) X(sleep_us, nanosleep) X(now, time) \
	X(reopen_stream, freopen) X(system_log, syslog) X(fsync, fsync) \
	X(lstat, lstat)

enum {
#define INDEX(seam, libc) seam_##seam,
	SEAM_CALLS(INDEX)
#undef INDEX
	seam_count
};

static unsigned long tally[seam_count];
static const char *const names[] = {
#define NAME(seam, libc) #seam,
	SEAM_CALLS(NAME)
#undef NAME
};

int __real_open(const char *path, int flags, ...);
int __wrap_open(const char *path, int flags, ...)
{
	mode_t mode = 0;

	if (flags & (O_CREAT | O_TMPFILE)) {
		va_list ap;

		va_start(ap, flags);
		mode = va_arg(ap, mode_t);
		va_end(ap);
	}
	tally[seam_open]++;
	return __real_open(path, flags, mode);
}

int __real_ioctl(int fd, unsigned long request, ...);
int __wrap_ioctl(int fd, unsigned long request, ...)
{
	va_list ap;
	void *arg;

	va_start(ap, request);
	arg = va_arg(ap, void *);
	va_end(ap);
	tally[seam_ioctl]++;
	return __real_ioctl(fd, request, arg);
}

void __real_syslog(int priority, const char *format, ...);
void __wrap_syslog(int priority, const char *format, ...)
{
	va_list ap;

	tally[seam_system_log]++;
	va_start(ap, format);
	vsyslog(priority, format, ap);
	va_end(ap);
}

#define FORWARD(seam, ret, name, params, args)  \
	ret __real_##name params;               \
	ret __wrap_##name params                \
	{                                       \
		tally[seam_##seam]++;           \
		return __real_##name args;      \
	}

FORWARD(read, ssize_t, read, (int fd, void *buf, size_t len), (fd, buf, len))
FORWARD(write, ssize_t, write, (int fd, const void *buf, size_t len), (fd, buf, len))
FORWARD(lseek, off_t, lseek, (int fd, off_t offset, int whence), (fd, offset, whence))
FORWARD(close, int, close, (int fd), (fd))
FORWARD(stat, int, stat, (const char *path, struct stat *st), (path, st))
FORWARD(fstat, int, fstat, (int fd, struct stat *st), (fd, st))
FORWARD(list_dir, DIR *, opendir, (const char *path), (path))
FORWARD(mkdir, int, mkdir, (const char *path, mode_t mode), (path, mode))
FORWARD(mknod, int, mknod, (const char *path, mode_t mode, dev_t dev), (path, mode, dev))
FORWARD(unlink, int, unlink, (const char *path), (path))
FORWARD(rename, int, rename, (const char *from, const char *to), (from, to))
FORWARD(socket, int, socket, (int domain, int type, int protocol), (domain, type, protocol))
FORWARD(flock, int, flock, (int fd, int operation), (fd, operation))
FORWARD(uname, int, uname, (struct utsname *buf), (buf))
FORWARD(geteuid, uid_t, geteuid, (void), ())
FORWARD(run_shell, int, system, (const char *command), (command))
FORWARD(run_shell_output, FILE *, popen, (const char *command, const char *mode), (command, mode))
FORWARD(sleep_us, int, nanosleep, (const struct timespec *req, struct timespec *rem), (req, rem))
FORWARD(now, time_t, time, (time_t *t), (t))
FORWARD(reopen_stream, FILE *, freopen, (const char *path, const char *mode, FILE *stream), (path, mode, stream))
FORWARD(fsync, int, fsync, (int fd), (fd))
FORWARD(lstat, int, lstat, (const char *path, struct stat *st), (path, st))

/* The tally's own file is written with the real calls, so it counts nothing. */
static void __attribute__((destructor)) write_tally(void)
{
	const char *path = getenv("ZQ_SEAM_TALLY");
	char line[64];
	int fd, i;

	if (!path)
		return;
	fd = __real_open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
	if (fd < 0)
		return;
	for (i = 0; i < seam_count; i++) {
		int n;

		if (!tally[i])
			continue;
		n = snprintf(line, sizeof(line), "%s %lu\n", names[i], tally[i]);
		__real_write(fd, line, n);
	}
	__real_close(fd);
}
