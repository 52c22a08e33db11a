/*
 * Implements a tree of key/value nodes with ordered, possibly repeated child keys, and converts it
 * to and from JSON through jsoncpp. Editing calls (add, update, remove, merge) keep a referrer
 * string passed down to children that lack one. ConfigOptions holds a Config, and its assignment
 * runs mergeConfig so derived options re-read their fields, as DriverConfigOptions does for
 * "driver".
 */
#include <osgEarth/Config>

#include <json/json.h>

#include <memory>
#include <set>
#include <sstream>

namespace osgEarth {

void Config::setReferrer(const std::string& referrer)
{
    // Overwrites the referrer on the whole subtree, whereas inheritReferrer only fills nodes that
    // have none.
    _referrer = referrer;
    for (Config& c : _children)
        c.setReferrer(referrer);
}

void Config::inheritReferrer(const std::string& referrer)
{
    if (_referrer.empty())
        _referrer = referrer;
    for (Config& c : _children)
        c.inheritReferrer(referrer);
}

// Returns copies of every child with this key, in their order.
ConfigSet Config::children(const std::string& key) const
{
    ConfigSet out;
    for (const Config& c : _children)
        if (c._key == key)
            out.push_back(c);
    return out;
}

// Finds the first child with the key, and later duplicates are never reached.
const Config* Config::find(const std::string& key) const
{
    for (const Config& c : _children)
        if (c._key == key)
            return &c;
    return nullptr;
}

Config* Config::find(const std::string& key)
{
    for (Config& c : _children)
        if (c._key == key)
            return &c;
    return nullptr;
}

Config Config::child(const std::string& key) const
{
    const Config* c = find(key);
    return c ? *c : Config();
}

std::string Config::value(const std::string& key) const
{
    const Config* c = find(key);
    return c ? c->_value : std::string();
}

void Config::add(const Config& child)
{
    // A child that already has a referrer keeps its own.
    _children.push_back(child);
    if (!_referrer.empty())
        _children.back().inheritReferrer(_referrer);
}

void Config::add(Config&& child)
{
    _children.push_back(std::move(child));
    if (!_referrer.empty())
        _children.back().inheritReferrer(_referrer);
}

void Config::update(const Config& child)
{
    // Removes every child with that key, then appends the new one, so it moves to the end.
    remove(child.key());
    add(child);
}

void Config::remove(const std::string& key)
{
    _children.remove_if([&](const Config& c) { return c._key == key; });
}

void Config::merge(const Config& rhs)
{
    // An empty value in rhs does not clear this one.
    if (!rhs._value.empty())
        _value = rhs._value;
    std::set<std::string> keys;
    for (const Config& c : rhs._children)
        keys.insert(c._key);
    // Each key that rhs has replaces all of this node's children with that key. Other keys stay,
    // and rhs's children are added after them.
    for (const std::string& key : keys)
        remove(key);
    for (const Config& c : rhs._children)
        add(c);
    for (const auto& entry : rhs._refs)
        _refs[entry.first] = entry.second;
}

bool Config::operator==(const Config& rhs) const
{
    // The referrer and _refs do not take part in the comparison.
    return _key == rhs._key && _value == rhs._value && _children == rhs._children;
}

namespace {

const char* const kValueMember = "$value";

Json::Value toJsonValue(const Config& conf)
{
    // A node for which isSimple holds is written as its bare value, and its key is left to the
    // parent.
    if (conf.isSimple())
        return Json::Value(conf.value());

    Json::Value obj(Json::objectValue);
    if (!conf.value().empty())
        obj[kValueMember] = conf.value();
    std::set<std::string> written;
    for (const Config& c : conf.children())
    {
        // Children sharing a key are written once, at the key's first occurrence, as one JSON
        // array. With children a="1", b="x", a="2" this gives {"a":["1","2"],"b":"x"}, so
        // interleaving with other keys is not kept.
        if (!written.insert(c.key()).second)
            continue;
        const ConfigSet same = conf.children(c.key());
        if (same.size() == 1)
        {
            obj[c.key()] = toJsonValue(c);
        }
        else
        {
            Json::Value arr(Json::arrayValue);
            for (const Config& s : same)
                arr.append(toJsonValue(s));
            obj[c.key()] = arr;
        }
    }
    return obj;
}

std::string scalarText(const Json::Value& v)
{
    if (v.isString())
        return v.asString();
    if (v.isBool())
        return toString(v.asBool());
    if (v.isInt64())
        return std::to_string(v.asInt64());
    if (v.isUInt64())
        return std::to_string(v.asUInt64());
    if (v.isDouble())
        return toString(v.asDouble());
    // Null, object and array values give empty text.
    return std::string();
}

// Fills conf (whose key is already set) from a JSON value.
void fromJsonValue(const Json::Value& v, Config& conf)
{
    if (v.isObject())
    {
        for (const std::string& name : v.getMemberNames())
        {
            const Json::Value& member = v[name];
            // The "$value" member restores the node's own value rather than becoming a child.
            if (name == kValueMember)
            {
                conf.setValue(scalarText(member));
            }
            else if (member.isArray())
            {
                // Each array item becomes a separate child with the member's name, which undoes
                // the grouping done by toJsonValue.
                for (const Json::Value& item : member)
                {
                    Config c(name);
                    fromJsonValue(item, c);
                    conf.add(c);
                }
            }
            else
            {
                Config c(name);
                fromJsonValue(member, c);
                conf.add(c);
            }
        }
    }
    else if (v.isArray())
    {
        // An array inside an array has no key to give its items: they keep the outer one.
        for (const Json::Value& item : v)
        {
            Config c(conf.key());
            fromJsonValue(item, c);
            conf.add(c);
        }
    }
    else
    {
        conf.setValue(scalarText(v));
    }
}

}  // namespace

std::string Config::toJSON(bool indent) const
{
    Json::Value root = toJsonValue(*this);
    if (!root.isObject())
    {
        // The top is always an object so that a document of its own reads back as one.
        Json::Value obj(Json::objectValue);
        // A node written as a bare value is wrapped as {"$value": ...}. Its key is never part of
        // the text.
        if (!_value.empty())
            obj[kValueMember] = _value;
        root = obj;
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = indent ? "  " : "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, root);
}

bool Config::fromJSON(const std::string& json)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors))
        return false;
    // Parses into a temporary node, so bad JSON leaves this node unchanged. The key and referrer
    // are kept, and _refs are not touched.
    Config parsed(_key);
    parsed.setReferrer(_referrer);
    fromJsonValue(root, parsed);
    _value = parsed._value;
    _children = parsed._children;
    return true;
}

ConfigOptions::~ConfigOptions() = default;

ConfigOptions& ConfigOptions::operator=(const ConfigOptions& rhs)
{
    if (this != &rhs)
    {
        // Taking the copy first lets mergeConfig see the full Config, so derived classes re-read
        // their own fields from it.
        const Config conf = rhs.getConfig();
        _conf = conf;
        mergeConfig(conf);
    }
    return *this;
}

Config ConfigOptions::getConfig() const
{
    return _conf;
}

Config DriverConfigOptions::getConfig() const
{
    Config conf = ConfigOptions::getConfig();
    // Replaces any "driver" child with the current value, and it is placed last.
    if (!_driver.empty())
        conf.update("driver", _driver);
    return conf;
}

void DriverConfigOptions::mergeConfig(const Config& conf)
{
    ConfigOptions::mergeConfig(conf);
    fromConfig(conf);
}

void DriverConfigOptions::fromConfig(const Config& conf)
{
    // Without a "driver" entry, the current driver is kept.
    if (conf.hasValue("driver"))
        _driver = conf.value("driver");
}

}  // namespace osgEarth
