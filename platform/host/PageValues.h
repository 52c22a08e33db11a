#pragma once

#include "fb/variant.h"

#include <duktape.h>

namespace skyvue::host {

// The value at idx as a kit value: undefined and null are empty, whole numbers in int range are
// integers, arrays are lists. Other objects cannot cross: std::runtime_error.
FB::variant toVariant(duk_context* ctx, duk_idx_t idx);

// Pushes a kit value onto the stack (empty as undefined).
void pushVariant(duk_context* ctx, const FB::variant& value);

}  // namespace skyvue::host
