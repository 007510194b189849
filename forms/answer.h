// How a question of a dialogue ended: answered, or cancelled by the user (X, or the
// abandoning of a message's blanks). The routines that ask return it; each caller tests it
// before it goes on with the answer.
#pragma once

#include <cstdint>

enum class Answer : int16_t {
  kGiven = 0,       // the answer is where the routine says
  kCancelled = 1,   // nothing was chosen; the caller ends what it was doing
};
