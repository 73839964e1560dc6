// Files that must outlast a power loss, in the directories root keeps them
// in: written whole under a temporary name, flushed to disk, renamed over
// the old file, and the directory flushed too, so that after a power loss
// the name holds either the old file or the new one, never a part of it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <initializer_list>

struct file_piece {
  const void *bytes;
  size_t len;
};

// The pieces, one after another, become the file at path, with the
// permission bits `mode`. The temporary file ("<path>.tmp", in the same
// directory, so that the rename stays on one file system) is made afresh
// and follows no link: a leftover of an earlier run is removed first, and a
// link planted in its place is never written through. 0, or -1 with errno;
// on failure path keeps what it held and the temporary file goes.
int durable_save(const char *path, mode_t mode, std::initializer_list<file_piece> pieces);

// Removes path and flushes its directory, so that it stays removed: 0, or
// -1 with errno (ENOENT when there was nothing to remove).
int durable_remove(const char *path);

// Flushes the entries of the directory that holds path (the names made,
// renamed or removed in it) to disk: 0, or -1 with errno.
int sync_parent_directory(const char *path);
