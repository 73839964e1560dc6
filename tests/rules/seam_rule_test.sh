#!/usr/bin/env bash
# The seam rule, checked on what the compiler produced rather than on the
# text: every object in the product's archives (the shared library and each
# tool's code, the seam itself excluded) may reach the host only through
# sys::host(). A call below that names one of the C library's host
# interfaces went around the seam, and zqsim could neither see nor fault it.
#
#   seam_rule_test.sh ARCHIVE...
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 ARCHIVE..." >&2; exit 2; }

# Files, directories and devices; sockets and device control; identity;
# processes and shells; time and sleeping; the system log; the environment.
forbidden='
open open64 openat openat64 creat read write pread pread64 pwrite pwrite64 readv writev
lseek lseek64 close fsync fdatasync sync syncfs ftruncate truncate
stat stat64 lstat lstat64 fstat fstat64 fstatat statx __xstat __lxstat __fxstat __xstat64 __lxstat64 __fxstat64
access faccessat opendir fdopendir readdir readdir64 closedir scandir scandir64 glob
mkdir mkdirat mknod mknodat __xmknod unlink unlinkat rename renameat rmdir link symlink readlink realpath
chmod fchmod chown fchown lchown umask
socket connect bind ioctl flock fcntl fcntl64 lockf
uname gethostname geteuid getuid getegid getgid
system popen pclose fork vfork execv execve execvp execl execlp posix_spawn posix_spawnp
sleep usleep nanosleep clock_nanosleep time clock_gettime gettimeofday
openlog syslog vsyslog closelog
getenv secure_getenv
fopen fopen64 freopen freopen64 fdopen tmpfile mkstemp mkostemp dlopen mmap mmap64
'
declare -A banned
for name in $forbidden; do banned[$name]=1; done

status=0
for archive in "$@"; do
  [ -f "$archive" ] || { echo "$archive: no such archive" >&2; exit 2; }
  # nm prints "archive:member:" lines before each member's symbols with -A.
  while read -r member symbol; do
    symbol=${symbol%%@*}
    if [ -n "${banned[$symbol]:-}" ]; then
      echo "${member%:} calls $symbol outside the OS seam" >&2
      status=1
    fi
  done < <(nm -A -u "$archive" 2>/dev/null | awk '{ print $1, $NF }')
done
[ $status -eq 0 ] && echo "seam rule holds: $# archives"
exit $status
