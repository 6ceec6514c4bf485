// The stack trace of the calling task, as the "PANIC! ..." log lines print it.
#pragma once

#include <string>

namespace vek {

// One frame per line, innermost first, starting at the caller of StackTrace. Symbols are
// demangled where the binary exports them; frames without a symbol show module and offset.
// Costs a few microseconds per frame: call it only when the line will be written.
std::string StackTrace();

}  // namespace vek
