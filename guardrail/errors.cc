#include "guardrail/errors.h"

namespace guardrail {

// Out of line: the class's vtable and type information live in one library.
InputError::~InputError() = default;

}  // namespace guardrail
