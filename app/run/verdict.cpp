/*
 * Formats printf-style arguments into a fixed buffer on the stack, cutting text longer than
 * kFormattedTextMax characters.
 */
#include "app/run/verdict.h"

#include <cstdarg>
#include <cstdio>

#include "support/messages.h"

namespace pakwash {

std::string message_text(const char* format, ...) {
  char text[kFormattedTextMax + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

}  // namespace pakwash
