/*
 * Converts values both ways between the duktape value stack and kit variants; arrays recurse
 * element by element, so nested arrays become nested lists and back.
 */
#include "host/PageValues.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace skyvue::host {

FB::variant toVariant(duk_context* ctx, duk_idx_t idx)
{
    // A negative idx would shift once the array loop pushes elements, so it is made absolute
    // first.
    idx = duk_normalize_index(ctx, idx);
    switch (duk_get_type(ctx, idx)) {
    case DUK_TYPE_NONE:
    case DUK_TYPE_UNDEFINED:
    case DUK_TYPE_NULL:
        return FB::variant();
    case DUK_TYPE_BOOLEAN:
        return FB::variant(bool(duk_get_boolean(ctx, idx)));
    case DUK_TYPE_NUMBER: {
        double d = duk_get_number(ctx, idx);
        // 3.0 becomes int 3, while 3.5 or 3e10 stays double, so a whole double pushed by
        // pushVariant comes back as an int.
        if (d == std::trunc(d) && d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max())
            return FB::variant(int(d));
        return FB::variant(d);
    }
    case DUK_TYPE_STRING: {
        duk_size_t len = 0;
        const char* s = duk_get_lstring(ctx, idx, &len);
        // Using the length keeps embedded NUL bytes in the string.
        return FB::variant(std::string(s, len));
    }
    default:
        break;
    }
    if (duk_is_array(ctx, idx)) {
        FB::VariantList list;
        duk_size_t n = duk_get_length(ctx, idx);
        for (duk_size_t i = 0; i < n; ++i) {
            duk_get_prop_index(ctx, idx, duk_uarridx_t(i));
            list.push_back(toVariant(ctx, -1));
            // Popping the element leaves the stack as it was before the next index.
            duk_pop(ctx);
        }
        return FB::variant(std::move(list));
    }
    throw std::runtime_error("this value cannot be passed to the plug-in");
}

void pushVariant(duk_context* ctx, const FB::variant& value)
{
    if (value.empty())
        duk_push_undefined(ctx);
    else if (value.is_of_type<bool>())
        duk_push_boolean(ctx, value.cast<bool>());
    else if (value.is_of_type<int>())
        duk_push_int(ctx, value.cast<int>());
    else if (value.is_of_type<double>())
        duk_push_number(ctx, value.cast<double>());
    else if (value.is_of_type<std::string>()) {
        const std::string& s = value.cast<std::string>();
        duk_push_lstring(ctx, s.data(), s.size());
    } else {
        const FB::VariantList& list = value.cast<FB::VariantList>();
        duk_idx_t arr = duk_push_array(ctx);
        for (size_t i = 0; i < list.size(); ++i) {
            pushVariant(ctx, list[i]);
            // This pops the element pushed just above, so arr stays the array for the next one.
            duk_put_prop_index(ctx, arr, duk_uarridx_t(i));
        }
    }
}

}  // namespace skyvue::host
