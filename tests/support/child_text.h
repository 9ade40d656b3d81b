// Running a piece of a test in a child process, for what must not change the test process
// itself: its user, its limits.
#pragma once

#include <functional>
#include <string>

namespace testing_support {

// The text `body` gives when run in a child process. `body` gets the descriptor the text goes
// out by, for a body that must write before it ends.
std::string TextFromChild(const std::function<std::string(int out)>& body);

// The text `body` gives when run in a child process as the unprivileged user kNobody, since root
// passes every permission check; a test that does not run as root runs it as its own user.
std::string TextAsNobody(const std::function<std::string()>& body);

}  // namespace testing_support
