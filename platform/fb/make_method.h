/*
 * Adapts typed C++ members and functions to the script object's untyped method and property
 * functors. When called, each wrapper converts every page argument through ArgConverter to the
 * decayed parameter type, calls the target and wraps a non-void result in a variant. A void result
 * becomes an empty variant. The member wrappers capture a raw object pointer, so the object must
 * outlive the registered functor.
 */
#pragma once

#include "fb/JSAPIAuto.h"

#include <functional>
#include <string>
#include <type_traits>
#include <utility>

namespace FB {

namespace detail {

template <class T>
struct ArgConverter {
    // Conversion is left to the variant's convert_cast, and any exception it throws reaches the
    // caller.
    static T convert(const variant& v) { return v.convert_cast<T>(); }
};

template <>
struct ArgConverter<variant> {
    // A variant parameter gets the argument as it is, with no conversion.
    static const variant& convert(const variant& v) { return v; }
};

// Calls fn with the page's arguments converted to its parameter types: missing trailing
// arguments arrive empty; more arguments than parameters are an error, except for methods
// that take none.
template <class R, class... Args, class F, size_t... I>
variant callWithArgs(F&& fn, const VariantList& in, std::index_sequence<I...>)
{
    constexpr size_t count = sizeof...(Args);
    // Example: a two-parameter method called with three arguments throws, and called with one its
    // second parameter gets an empty variant. A zero-parameter method skips the check and ignores
    // every argument.
    if (count > 0 && in.size() > count)
        throw script_error("Too many arguments, expected " + std::to_string(count) + ".");
    // The empty variant is static so the reference returned for missing slots outlives the
    // lambda's calls.
    static const variant missing;
    auto arg = [&in](size_t i) -> const variant& { return i < in.size() ? in[i] : missing; };
    if constexpr (std::is_void_v<R>) {
        fn(ArgConverter<std::decay_t<Args>>::convert(arg(I))...);
        return variant();
    } else {
        return variant(fn(ArgConverter<std::decay_t<Args>>::convert(arg(I))...));
    }
}

}  // namespace detail

template <class C, class R, class... Args>
CallMethodFunctor make_method(C* obj, R (C::*fn)(Args...))
{
    return [obj, fn](const VariantList& in) {
        return detail::callWithArgs<R, Args...>(
            [obj, fn](auto&&... a) -> R { return (obj->*fn)(std::forward<decltype(a)>(a)...); }, in,
            std::index_sequence_for<Args...>{});
    };
}

template <class C, class R, class... Args>
CallMethodFunctor make_method(C* obj, R (C::*fn)(Args...) const)
{
    return [obj, fn](const VariantList& in) {
        return detail::callWithArgs<R, Args...>(
            [obj, fn](auto&&... a) -> R { return (obj->*fn)(std::forward<decltype(a)>(a)...); }, in,
            std::index_sequence_for<Args...>{});
    };
}

// A free function or closure with typed parameters, checked and converted like a method.
template <class R, class... Args>
CallMethodFunctor make_function(std::function<R(Args...)> fn)
{
    return [fn](const VariantList& in) {
        return detail::callWithArgs<R, Args...>(fn, in, std::index_sequence_for<Args...>{});
    };
}

template <class C, class R>
PropertyFunctors make_property(C* obj, R (C::*get)() const)
{
    // The nullptr setter makes JSAPIAuto::SetProperty treat the property as read-only.
    return {[obj, get] { return variant((obj->*get)()); }, nullptr};
}

template <class C, class R, class A>
PropertyFunctors make_property(C* obj, R (C::*get)() const, void (C::*set)(A))
{
    // The incoming value is converted to the setter's parameter type the same way as a method
    // argument.
    return {[obj, get] { return variant((obj->*get)()); },
            [obj, set](const variant& v) { (obj->*set)(detail::ArgConverter<std::decay_t<A>>::convert(v)); }};
}

}  // namespace FB
