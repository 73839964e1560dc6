// The directory the tools, running as root, keep their files in: backups of
// replaced images, configurations that could not be written back, the
// update journal and device nodes of their own. Root writes and later
// trusts what lies there, so it is used only while no one else can have put
// anything in it: a directory (not a link to one) owned by root that no one
// else may write.
#pragma once

#include <sys/types.h>

inline constexpr const char *ZQ_STATE_DIR = "/var/lib/zqutils";

// 0 when dir is such a directory; -1 with errno otherwise: ENOENT when it
// does not exist, ENOTDIR when it is a link or not a directory, EPERM when
// another user owns it or group or others may write it, or the error of
// looking at it.
int state_dir_check(const char *dir);

// Makes dir with the permission bits `mode` when it is absent, then checks
// it as above; a directory it made is flushed into its parent before it is
// used. On refusal (or a failed flush) it says why on standard error, naming
// the directory: 1 when this call made it, 0 when it was there, or -1 with
// errno.
int state_dir_ready(const char *dir, mode_t mode);

// The message for a directory state_dir_check refused with err.
void report_state_dir_refused(const char *dir, int err);
