#include "pkg/utils/errno_text.h"

#include <gtest/gtest.h>
#include <cerrno>

#include "pkg/utils/system_error.h"

namespace {

TEST(UtilsErrnoText, LowerCaseInMessagesAsTheSystemSaysItAlone) {
  EXPECT_EQ(utils::ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(utils::ErrnoText(ECONNREFUSED), "connection refused");
  errno = EACCES;
  EXPECT_EQ(utils::SystemError("open", "/var/log/x.log").message(),
            "open /var/log/x.log: Permission denied");
}

}  // namespace
