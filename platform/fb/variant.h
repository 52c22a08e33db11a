#pragma once

#include "fb/script_error.h"

#include <string>
#include <variant>
#include <vector>

namespace FB {

class variant;
using VariantList = std::vector<variant>;

// A script value as it crosses between page and plug-in: empty (undefined or null), a flag,
// an integer, a number, a text or a list. Conversions follow the page's loose typing where the
// meaning is clear and raise bad_variant_cast where it is not.
class variant {
public:
    variant() = default;
    variant(bool v) : _value(v) {}
    variant(int v) : _value(v) {}
    variant(unsigned int v);
    variant(long v);
    variant(double v) : _value(v) {}
    variant(float v) : _value(double(v)) {}
    variant(const char* v) : _value(std::string(v ? v : "")) {}
    variant(std::string v) : _value(std::move(v)) {}
    variant(VariantList v) : _value(std::move(v)) {}

    bool empty() const { return std::holds_alternative<std::monostate>(_value); }

    template <class T>
    bool is_of_type() const { return std::holds_alternative<T>(_value); }

    // The stored value itself; bad_variant_cast when it holds another type.
    template <class T>
    const T& cast() const
    {
        if (const T* v = std::get_if<T>(&_value))
            return *v;
        throw bad_variant_cast("Invalid data conversion");
    }

    // The value converted to T (bool, int, unsigned, long, double, float, std::string,
    // VariantList or variant).
    template <class T>
    T convert_cast() const;

    // Name of the held type, for messages.
    const char* typeName() const;

    bool operator==(const variant& other) const { return _value == other._value; }
    bool operator!=(const variant& other) const { return !(*this == other); }

private:
    std::variant<std::monostate, bool, int, double, std::string, VariantList> _value;
};

template <> bool variant::convert_cast<bool>() const;
template <> int variant::convert_cast<int>() const;
template <> unsigned int variant::convert_cast<unsigned int>() const;
template <> long variant::convert_cast<long>() const;
template <> double variant::convert_cast<double>() const;
template <> float variant::convert_cast<float>() const;
template <> std::string variant::convert_cast<std::string>() const;
template <> VariantList variant::convert_cast<VariantList>() const;
template <> variant variant::convert_cast<variant>() const;

// Free form, as plug-in code usually writes it.
template <class T>
T convert_cast(const variant& v)
{
    return v.template convert_cast<T>();
}

}  // namespace FB
