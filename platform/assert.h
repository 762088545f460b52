#pragma once

// KELM_ASSERT(cond): checks an invariant of the program itself in Debug and sanitizer builds
// (KELM_CHECKED). Never used for conditions that depend on the user's data: those are
// reported through a status or a message.

#include <cstdio>
#include <cstdlib>

#if defined(KELM_CHECKED)
#define KELM_ASSERT(cond)                                                               \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      std::fprintf(stderr, "%s:%d: broken invariant: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                     \
    }                                                                                   \
  } while (false)
#else
#define KELM_ASSERT(cond) \
  do {                    \
  } while (false)
#endif
