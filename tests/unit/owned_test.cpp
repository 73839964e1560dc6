// One owner per resource: the holders release on every path out of a scope,
// through the resource's own close routine, and keep the errno that a
// failure is being reported with; so do the error messages.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "base/owned.h"
#include "base/scoped_errno.h"
#include "sim.h"
#include "sys/unique_fd.h"

namespace {

struct thing {};
int closes = 0;

// A close routine that, like many, may leave errno changed.
void close_thing(thing *t) {
  closes++;
  errno = EBADF;
  delete t;
}

TEST(Owned, ReleasesOnceThroughItsCloseRoutineAndKeepsErrno) {
  closes = 0;
  {
    owned<thing, close_thing> t(new thing);
    errno = ENOSPC;
  }
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(errno, ENOSPC);
  {
    slot_owned<thing> t(new thing, {close_thing});
    errno = EIO;
  }
  EXPECT_EQ(closes, 2);
  EXPECT_EQ(errno, EIO);
  // A resource handed over is the new owner's to close.
  slot_owned<thing> t(new thing, {close_thing});
  thing *handed = t.release();
  t.reset();
  EXPECT_EQ(closes, 2);
  close_thing(handed);
}

TEST(ScopedErrno, MessagesLeaveTheErrnoACallerTests) {
  errno = EPERM;
  testing::internal::CaptureStderr();
  print_error("%s: %d\n", "eth0", 5);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "eth0: 5\n");
  EXPECT_EQ(errno, EPERM);
  {
    keep_errno keep;
    errno = EIO;
  }
  EXPECT_EQ(errno, EPERM);
}

TEST(UniqueFd, ClosesThroughTheSeamOnEveryPath) {
  sim::host h;
  ASSERT_TRUE(sim::make_template("empty", &h));
  sim::kernel k(h);
  sim::scoped_install seam(k);
  auto socket = [] { return sys::unique_fd(sys::host().socket(AF_INET, SOCK_STREAM, 0)); };
  {
    sys::unique_fd fd = socket();
    ASSERT_EQ(fd.get(), sim::kernel::first_fd);
    errno = EIO;
  }
  EXPECT_EQ(errno, EIO);
  // The simulated kernel hands out the lowest free number: the first one
  // again, since the scope closed it.
  sys::unique_fd again = socket();
  EXPECT_EQ(again.get(), sim::kernel::first_fd);
  sys::unique_fd moved(std::move(again));
  EXPECT_FALSE(again.valid());
  EXPECT_EQ(moved.close(), 0);
  EXPECT_FALSE(moved.valid());
  EXPECT_EQ(socket().get(), sim::kernel::first_fd);
}

}  // namespace
