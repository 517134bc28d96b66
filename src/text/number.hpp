// Number: an IEEE 754 single-precision value, as every counter and setting
// of the run is. Expressions are worked out in double precision and rounded
// to single precision when stored (to_number).
#pragma once

#include "text/text.hpp"

namespace bifolix {

using Number = float;

// Rounds a double-precision result to the nearest Number; a magnitude
// beyond the single-precision range raises error 6.
Number to_number(double value);

// The nearest 16-bit signed integer, halfway cases to even; error 6 when
// that integer lies outside -32,768 to 32,767.
int to_integer(double value);

// The greatest whole number not above value.
Number whole_part(Number value);

// The text of a number item without its trailing blank: a blank or minus
// sign, then at most 7 significant digits in fixed or scientific form.
Text number_text(Number value);

}  // namespace bifolix
