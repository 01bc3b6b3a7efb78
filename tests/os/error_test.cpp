// The one error type's text: the system's words for a failed call, or the failure's own.
#include <gtest/gtest.h>

#include <cerrno>

#include "os/error.h"

namespace qv::os {
namespace {

TEST(Error, DescribedByItsMessageOrElseTheSystemsWordsAndCode) {
  const struct {
    Error error;
    const char* text;
  } cases[] = {
      {Error{"open", ENOENT}, "No such file or directory (os error 2)"},
      {Error{"kill", ESRCH}, "No such process (os error 3)"},
      {Error{"the address does not parse"}, "the address does not parse"},
      {Error{"readlink", EACCES, "cannot read the program's path: here"},
       "cannot read the program's path: here"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.error), c.text);
}

TEST(Error, AMessageAloneNamesNoCall) {
  const Error error{"the address does not parse"};
  EXPECT_EQ(error.call, "");
  EXPECT_EQ(error.code, 0);
  EXPECT_EQ(error.message, "the address does not parse");
}

}  // namespace
}  // namespace qv::os
