// Where the running program's executable file lies. It belongs to the
// process, not to the host the seam models, so zqsim answers it as the real
// host does: a program's installed files are found next to it whichever host
// it runs on.
#pragma once

#include <string>

namespace sys {

// The directory of the running executable, symbolic links resolved, or an
// empty text when the system cannot tell.
std::string program_directory();

}  // namespace sys
