// The hook must never get in the assistant's way: every failure it expects
// (malformed input, an action graph of the wrong shape) ends the run by
// allowing the call. Library code signals those with this one type.
#pragma once

#include "common/error.h"

namespace guardrail {

struct InputError : korvane::Error {
  using Error::Error;
  ~InputError() override;
};

}  // namespace guardrail
