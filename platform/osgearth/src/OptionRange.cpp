/*
 * Reads numeric options from a Config, warning instead of failing. Values outside a range are
 * clamped to the nearer bound, and a fraction given for a whole-number option is rounded. Text
 * that is no number leaves the optional untouched. Vector options take up to three components
 * separated by spaces or commas, each checked separately. The templates are defined here and
 * instantiated at the end for the types callers use.
 */
#include <osgEarth/OptionRange>

#include <osgEarth/Notify>
#include <osgEarth/StringUtils>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <type_traits>

namespace osgEarth {

namespace {

template <typename T>
void warnNotTaken(const std::string& key, const std::string& text, T lo, T hi, const std::string& outcome)
{
    OE_WARN << "Option \"" << key << "\" = \"" << text << "\" is outside " << toString(lo) << " to " << toString(hi)
            << "; " << outcome << std::endl;
}

// The value text stands for, within [lo, hi]; false when it is no number. Warnings show the
// option's whole value.
template <typename T>
bool boundedValue(const std::string& key, const std::string& text, const std::string& shown, T lo, T hi, T& out)
{
    // First try: the text read directly as T and already within the range.
    T exact{};
    // Written as !(x < lo) so that a NaN float fails here and falls through to the second try.
    if (parseValue(text, exact) && !(exact < lo) && !(hi < exact)) {
        if constexpr (std::is_floating_point_v<T>) {
            if (!std::isnan(exact)) {
                out = exact;
                return true;
            }
        } else {
            out = exact;
            return true;
        }
    }
    // Read as a real number: what the type cannot hold, infinities and fractions too.
    double real = 0.0;
    // Blank text is ignored silently. Any other non-number warns and leaves the output unchanged.
    if (!parseValue(text, real) || std::isnan(real)) {
        if (!trim(text).empty())
            OE_WARN << "Option \"" << key << "\" = \"" << shown << "\" is no number; it is ignored" << std::endl;
        return false;
    }
    // For a range of 0 to 10, "12" becomes 10 and "-3" becomes 0, each with a warning. For an int,
    // "2.6" becomes 3 when the int parse rejects it, and an infinity lands on the nearer bound.
    if (real < double(lo))
        out = lo;
    else if (real > double(hi))
        out = hi;
    else
        out = T(std::lround(real));  // a fraction for a whole-number option
    warnNotTaken(key, shown, lo, hi, "using " + toString(out));
    return true;
}

// The value text stands for when it is a finite number of type T; otherwise false with a
// warning (none for an empty text).
template <typename T>
bool finiteValue(const std::string& key, const std::string& text, const std::string& shown, T& out)
{
    T value{};
    // Infinities and NaN fall through. NaN or a non-number is reported as no number and an
    // infinity as not finite; both return false.
    if (parseValue(text, value) && std::isfinite(value)) {
        out = value;
        return true;
    }
    double real = 0.0;
    if (!parseValue(text, real) || std::isnan(real)) {
        if (!trim(text).empty())
            OE_WARN << "Option \"" << key << "\" = \"" << shown << "\" is no number; it is ignored" << std::endl;
        return false;
    }
    OE_WARN << "Option \"" << key << "\" = \"" << shown << "\" is not finite; it is ignored" << std::endl;
    return false;
}

}  // namespace

template <typename T>
bool getIfSetFinite(const Config& conf, const std::string& key, optional<T>& out)
{
    const Config* c = conf.find(key);
    T value{};
    if (!c || !finiteValue(key, c->value(), c->value(), value))
        return false;
    out = value;
    return true;
}

// A finite number, taken as the bound (with a warning) when it lies beyond it on the side named.
template <typename T, typename Beyond>
bool getIfSetBounded(const Config& conf, const std::string& key, optional<T>& out, T bound, const char* side,
                     Beyond beyond)
{
    const Config* c = conf.find(key);
    T value{};
    if (!c || !finiteValue(key, c->value(), c->value(), value))
        return false;
    // For example, getIfSetAtLeast with lo 1 stores "0.5" as 1 with a warning.
    if (beyond(value)) {
        OE_WARN << "Option \"" << key << "\" = \"" << c->value() << "\" is " << side << " " << toString(bound)
                << "; using " << toString(bound) << std::endl;
        value = bound;
    }
    out = value;
    return true;
}

template <typename T>
bool getIfSetAtLeast(const Config& conf, const std::string& key, optional<T>& out, T lo)
{
    return getIfSetBounded(conf, key, out, lo, "below", [lo](T value) { return value < lo; });
}

template <typename T>
bool getIfSetAtMost(const Config& conf, const std::string& key, optional<T>& out, T hi)
{
    return getIfSetBounded(conf, key, out, hi, "above", [hi](T value) { return hi < value; });
}

bool getIfSetFinite(const Config& conf, const std::string& key, optional<osg::Vec3f>& out)
{
    const Config* c = conf.find(key);
    // An empty value counts as unset.
    if (!c || c->value().empty())
        return false;
    std::string text = c->value();
    // Commas and spaces both separate components, so "1,2,3" and "1 2 3" read the same. Words past
    // the third are ignored.
    std::replace(text.begin(), text.end(), ',', ' ');
    std::istringstream words(text);
    // Components that are missing, no number or not finite stay 0.
    osg::Vec3f value;
    for (int i = 0; i < 3; ++i) {
        std::string word;
        if (!(words >> word))
            break;
        float component = 0.0f;
        if (finiteValue(key, word, c->value(), component))
            value[i] = component;
    }
    // The value is stored even when no component was read: text of only spaces yields (0, 0, 0).
    out = value;
    return true;
}

template <typename T>
bool getIfSetInRange(const Config& conf, const std::string& key, optional<T>& out, T lo, T hi)
{
    const Config* c = conf.find(key);
    T value{};
    if (!c || !boundedValue(key, c->value(), c->value(), lo, hi, value))
        return false;
    out = value;
    return true;
}

template <typename T>
T valueInRange(const Config& conf, const std::string& key, T fallback, T lo, T hi)
{
    // Starts at the fallback, so an absent or unreadable option yields it. For example,
    // valueInRange(conf, "n", 4u, 1u, 8u) gives 4 when "n" is missing and 8 for "20".
    optional<T> value(fallback);
    getIfSetInRange(conf, key, value, lo, hi);
    return value.value();
}

bool getIfSetInRange(const Config& conf, const std::string& key, optional<osg::Vec3f>& out, const osg::Vec3f& lo,
                     const osg::Vec3f& hi)
{
    const Config* c = conf.find(key);
    if (!c || c->value().empty())
        return false;
    std::string text = c->value();
    std::replace(text.begin(), text.end(), ',', ' ');
    std::istringstream words(text);
    // Components that are missing or no number stay 0.
    osg::Vec3f value;
    for (int i = 0; i < 3; ++i) {
        std::string word;
        if (!(words >> word))
            break;
        float component = 0.0f;
        // Each component has its own bounds, lo[i] to hi[i], and warnings show the whole option
        // text.
        if (boundedValue(key, word, c->value(), lo[i], hi[i], component))
            value[i] = component;
    }
    out = value;
    return true;
}

// The templates are defined only in this file, so these explicit instantiations provide the
// versions that callers link against.
template bool getIfSetFinite<float>(const Config&, const std::string&, optional<float>&);
template bool getIfSetAtLeast<float>(const Config&, const std::string&, optional<float>&, float);
template bool getIfSetAtMost<float>(const Config&, const std::string&, optional<float>&, float);
template bool getIfSetInRange<float>(const Config&, const std::string&, optional<float>&, float, float);
template bool getIfSetInRange<double>(const Config&, const std::string&, optional<double>&, double, double);
template bool getIfSetInRange<unsigned>(const Config&, const std::string&, optional<unsigned>&, unsigned, unsigned);
template bool getIfSetInRange<int>(const Config&, const std::string&, optional<int>&, int, int);
template bool getIfSetInRange<long>(const Config&, const std::string&, optional<long>&, long, long);
template float valueInRange<float>(const Config&, const std::string&, float, float, float);
template unsigned valueInRange<unsigned>(const Config&, const std::string&, unsigned, unsigned, unsigned);

}  // namespace osgEarth
