/*
 * Exercises the osgEarth optional wrapper, the Config tree and the options classes built on it.
 * The optional tests track a default kept apart from a set flag. Each Config test builds a small
 * tree in code and checks how typed reads, text writes, key edits, merges, referrers and the JSON
 * form treat it. The last test runs a small options subclass through copies and merges to show
 * which keys survive each step.
 */
#include <osgEarth/Config>
#include <osgEarth/optional>

#include <gtest/gtest.h>

#include <osg/LOD>

using namespace osgEarth;

// An optional keeps its default apart from a set flag: while unset, get() and comparison use the
// default.
TEST(Optional, UnsetYieldsDefaultAndAssignmentMarksSet)
{
    optional<float> ratio(0.05f);
    EXPECT_FALSE(ratio.isSet());
    EXPECT_FLOAT_EQ(ratio.get(), 0.05f);
    EXPECT_TRUE(ratio == 0.05f);

    ratio = 0.05f;  // setting the default value still counts as set
    EXPECT_TRUE(ratio.isSet());
    EXPECT_TRUE(ratio.isSetTo(0.05f));

    // unset() clears the flag but keeps the value's default, and writing through mutable_value()
    // marks the optional as set again.
    ratio.unset();
    EXPECT_FALSE(ratio.isSet());
    ratio.mutable_value() = 2.0f;
    EXPECT_TRUE(ratio.isSet());
    EXPECT_FLOAT_EQ(ratio.value(), 2.0f);
    EXPECT_FLOAT_EQ(ratio.defaultValue(), 0.05f);

    // init() replaces the default and clears the set flag, so get() now returns the new default
    // 1.0.
    ratio.init(1.0f);
    EXPECT_FALSE(ratio.isSet());
    EXPECT_FLOAT_EQ(ratio.get(), 1.0f);
    EXPECT_FLOAT_EQ(ratio.defaultValue(), 1.0f);
}

TEST(Config, TypedReadsOfTextValues)
{
    // Each case gives the outcome of reading one text as bool, float and int; a false Ok means the
    // read fails and the target keeps what it held before.
    struct Case
    {
        std::string text;
        bool boolOk;
        bool boolValue;
        bool floatOk;
        float floatValue;
        bool intOk;
        int intValue;
    };
    // Worked cases: "1" and "0" parse as all three types; " 0.05 " reads only as a float, so
    // surrounding spaces pass for floats but not for bool or int; "1e3" is the float 1000 but not
    // an int; "+3" is the int 3.
    const Case cases[] = {
        {"true", true, true, false, 0, false, 0},      {"TRUE", true, true, false, 0, false, 0},
        {"Yes", true, true, false, 0, false, 0},       {"on", true, true, false, 0, false, 0},
        {"1", true, true, true, 1.0f, true, 1},        {"false", true, false, false, 0, false, 0},
        {"no", true, false, false, 0, false, 0},       {"OFF", true, false, false, 0, false, 0},
        {"0", true, false, true, 0.0f, true, 0},       {" 0.05 ", false, false, true, 0.05f, false, 0},
        {"+3", false, false, true, 3.0f, true, 3},     {"-12", false, false, true, -12.0f, true, -12},
        {"1e3", false, false, true, 1000.0f, false, 0}, {"2.5x", false, false, false, 0, false, 0},
        {"", false, false, false, 0, false, 0},        {"maybe", false, false, false, 0, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("text '" + c.text + "'");
        Config conf;
        conf.add("k", c.text);

        // The bool starts unset with default false, so isSet() shows whether getIfSet found a
        // valid boolean.
        optional<bool> b(false);
        EXPECT_EQ(conf.getIfSet("k", b), c.boolOk);
        EXPECT_EQ(b.isSet(), c.boolOk);
        if (c.boolOk)
        {
            EXPECT_EQ(b.get(), c.boolValue);
        }

        // The -7 default is a marker: after a failed float read get() must still return it.
        optional<float> f(-7.0f);
        EXPECT_EQ(conf.getIfSet("k", f), c.floatOk);
        EXPECT_FLOAT_EQ(f.get(), c.floatOk ? c.floatValue : -7.0f);

        // value<int> falls back to 99 whenever the text is not an integer.
        EXPECT_EQ(conf.value<int>("k", 99), c.intOk ? c.intValue : 99);
    }
}

// Numbers are written in the shortest text that reads back to the same value: 256.0f gives "256",
// while the double 0.1 + 0.2 is not 0.3 and needs 17 significant digits.
TEST(Config, NumbersAndBooleansWriteInTheirShortestForm)
{
    struct Case
    {
        Config conf;
        std::string text;
    };
    const Case cases[] = {
        {toConfig("k", 0.05f), "0.05"},
        {toConfig("k", 256.0f), "256"},
        {toConfig("k", 0.1 + 0.2), "0.30000000000000004"},
        {toConfig("k", 116.397), "116.397"},
        {toConfig("k", -3), "-3"},
        {toConfig("k", true), "true"},
        {toConfig("k", false), "false"},
        {toConfig("k", std::string("text")), "text"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.conf.value(), c.text);
}

TEST(Config, AddUpdateRemoveAndLookUp)
{
    Config conf("terrain");
    conf.add("lod", "1");
    conf.add("layer", "a");
    conf.add("layer", "b");
    // A child with an empty value still counts as present for hasChild, but hasValue reports false
    // for it.
    conf.add("empty", "");

    EXPECT_EQ(conf.value("layer"), "a");  // the first of a repeated key
    EXPECT_EQ(conf.children("layer").size(), 2u);
    EXPECT_TRUE(conf.hasChild("empty"));
    EXPECT_FALSE(conf.hasValue("empty"));
    EXPECT_FALSE(conf.hasChild("Layer"));  // keys compare case-sensitively
    // Asking for a missing key yields an empty string or an empty Config rather than a failure.
    EXPECT_EQ(conf.value("missing"), "");
    EXPECT_TRUE(conf.child("missing").empty());

    conf.update("layer", "c");  // replaces every entry of the key, at the end
    ASSERT_EQ(conf.children("layer").size(), 1u);
    EXPECT_EQ(conf.children().back().key(), "layer");
    EXPECT_EQ(conf.value("layer"), "c");

    // set() replaces the entry and stores the int as its text, so reading it back as int gives 3.
    conf.set("lod", 3);
    EXPECT_EQ(conf.value<int>("lod", 0), 3);

    conf.remove("lod");
    EXPECT_FALSE(conf.hasChild("lod"));
    // After the removal the root still has "layer" and "empty" children, so it is not simple; a
    // child holding only a value is.
    EXPECT_FALSE(conf.isSimple());
    EXPECT_TRUE(conf.child("layer").isSimple());
}

// Keys present in the right tree drop every left entry of that key and append the right entries at
// the end; left-only keys keep their order. Trace: left name, image 1, image 2, keep plus right
// image 3, image 4, type gives name, keep, image 3, image 4, type.
TEST(Config, MergeReplacesKeysPresentOnTheRight)
{
    Config left;
    left.add("name", "old");
    left.add("image", "1");
    left.add("image", "2");
    left.add("keep", "k");

    Config right;
    right.add("image", "3");
    right.add("image", "4");
    right.add("type", "geocentric");

    left.merge(right);

    std::vector<std::string> keys, values;
    for (const Config& c : left.children())
    {
        keys.push_back(c.key());
        values.push_back(c.value());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "keep", "image", "image", "type"}));
    EXPECT_EQ(values, (std::vector<std::string>{"old", "k", "3", "4", "geocentric"}));
}

// setReferrer reaches nodes already in the tree, and children added afterwards inherit it unless
// they carry a referrer of their own.
TEST(Config, ReferrerReachesEveryNodeAndChildrenAddedLater)
{
    Config conf("map");
    Config options("options");
    options.add("a", "1");
    conf.add(options);
    conf.setReferrer("/maps/world.earth");
    EXPECT_EQ(conf.child("options").child("a").referrer(), "/maps/world.earth");

    Config own("own", "x");
    own.setReferrer("/elsewhere/file.xml");
    conf.add(own);
    conf.add("late", "y");
    EXPECT_EQ(conf.child("own").referrer(), "/elsewhere/file.xml");
    EXPECT_EQ(conf.child("late").referrer(), "/maps/world.earth");
}

namespace {

enum class Mode
{
    Distance = 0,
    Pixels = 1
};

// Reads west and east with 0 as the fallback, and getConfig writes them back as children of an
// "extent" node.
struct Extent
{
    Extent() = default;
    explicit Extent(const Config& conf) : west(conf.value<double>("west", 0)), east(conf.value<double>("east", 0)) {}
    Config getConfig() const
    {
        Config c("extent");
        c.add("west", west);
        c.add("east", east);
        return c;
    }
    double west = 0, east = 0;
};

// A bare Referenced subclass, used to check that non-serializable entries come back only when
// asked for under their own type.
class Handle : public osg::Referenced
{
};

}  // namespace

TEST(Config, EnumerationsByTextObjectsAndNonSerializableEntries)
{
    Config in;
    in.add("mode", "PIXELS");
    in.add("other", "pixels");
    Config extent("extent");
    extent.add("west", "-10.5");
    extent.add("east", "20");
    in.add(extent);

    optional<Mode> mode(Mode::Distance), other(Mode::Distance);
    // Each call compares the stored text against one name and, on a match, sets the optional to
    // the given enumerator; "PIXELS" matches the second call only.
    in.getIfSet("mode", "DISTANCE", mode, Mode::Distance);
    in.getIfSet("mode", "PIXELS", mode, Mode::Pixels);
    in.getIfSet("other", "PIXELS", other, Mode::Pixels);
    EXPECT_TRUE(mode.isSetTo(Mode::Pixels));
    EXPECT_FALSE(other.isSet());  // texts compare exactly

    optional<Extent> ext;
    EXPECT_TRUE(in.getObjIfSet("extent", ext));
    EXPECT_DOUBLE_EQ(ext->west, -10.5);

    Config out;
    out.add("mode", "stale");
    out.updateIfSet("mode", "DISTANCE", mode, Mode::Distance);  // not this value: keeps the entry
    EXPECT_EQ(out.value("mode"), "stale");
    out.updateIfSet("mode", "PIXELS", mode, Mode::Pixels);
    EXPECT_EQ(out.value("mode"), "PIXELS");
    // The object is written under the key "bounds", and the double 20 appears as "20" in its
    // shortest form.
    out.updateObjIfSet("bounds", ext);
    EXPECT_EQ(out.child("bounds").value("east"), "20");
    optional<float> unset(1.0f);
    // addIfSet writes nothing for an optional that is still unset.
    out.addIfSet("unset", unset);
    EXPECT_FALSE(out.hasChild("unset"));

    osg::ref_ptr<Handle> handle = new Handle();
    // The handle is kept outside the text form: a lookup under another type returns null, toJSON
    // omits it, and merge carries it into the merged tree.
    out.addNonSerializable("handle", handle.get());
    EXPECT_EQ(out.getNonSerializable<Handle>("handle"), handle.get());
    EXPECT_EQ(out.getNonSerializable<osg::LOD>("handle"), nullptr);
    EXPECT_EQ(out.toJSON().find("handle"), std::string::npos);

    Config merged;
    merged.merge(out);
    EXPECT_EQ(merged.getNonSerializable<Handle>("handle"), handle.get());
}

// Each case checks the compact JSON text, then reads the indented form back and expects an equal
// tree. Repeated keys become an array, and a node with both a value and children keeps its value
// under "$value".
TEST(Config, JsonForms)
{
    struct Case
    {
        const char* name;
        Config conf;
        std::string json;
    };
    Config simple;
    simple.add("a", "1");
    simple.add("b", "text");
    Config repeated;
    repeated.add("tile", "x");
    repeated.add("tile", "y");
    Config nested;
    Config inner("inner", "own");
    inner.add("deep", "d");
    nested.add(inner);
    Config valueOnly("k", "v");
    const Case cases[] = {
        {"empty", Config(), "{}"},
        {"values", simple, R"({"a":"1","b":"text"})"},
        {"repeated key", repeated, R"({"tile":["x","y"]})"},
        {"nested with its own value", nested, R"({"inner":{"$value":"own","deep":"d"}})"},
        {"value only", valueOnly, R"({"$value":"v"})"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.conf.toJSON(), c.json);
        // The target is built with the source's key because fromJSON keeps the receiver's own key,
        // as the next test shows with "meta".
        Config back(c.conf.key());
        ASSERT_TRUE(back.fromJSON(c.conf.toJSON(true)));
        EXPECT_EQ(back, c.conf);
    }
}

// JSON numbers and booleans are stored as their text, null gives a child with an empty value, and
// an array becomes repeated children under its key, with objects in it as nested nodes.
TEST(Config, JsonReadsNumbersBooleansAndRejectsBrokenText)
{
    Config conf("meta");
    ASSERT_TRUE(conf.fromJSON(R"({"n": 42, "r": 0.5, "b": true, "z": null, "list": [1, {"x": "2"}]})"));
    EXPECT_EQ(conf.key(), "meta");
    EXPECT_EQ(conf.value("n"), "42");
    EXPECT_EQ(conf.value("r"), "0.5");
    EXPECT_EQ(conf.value("b"), "true");
    EXPECT_TRUE(conf.hasChild("z"));
    EXPECT_EQ(conf.value("z"), "");
    const ConfigSet list = conf.children("list");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.front().value(), "1");
    EXPECT_EQ(list.back().value("x"), "2");

    // A parse that fails leaves the existing children as they were.
    Config keep;
    keep.add("a", "1");
    EXPECT_FALSE(keep.fromJSON("{\"a\": "));
    EXPECT_EQ(keep.value("a"), "1");
}

namespace {

// Options with one key of their own, read like the drivers' options read theirs.
class SampleOptions : public DriverConfigOptions
{
public:
    // The base copies the given options first, then the driver is forced to "sample" and the ratio
    // is read from the copied configuration, so the class's driver always overrides any driver in
    // the text.
    SampleOptions(const ConfigOptions& rhs = ConfigOptions()) : DriverConfigOptions(rhs)
    {
        setDriver("sample");
        fromConfig(_conf);
    }
    optional<float>& ratio() { return _ratio; }
    // Adding the ratio on top of the base configuration lets a copy into plain ConfigOptions keep
    // the typed value.
    Config getConfig() const override
    {
        Config conf = DriverConfigOptions::getConfig();
        conf.updateIfSet("ratio", _ratio);
        return conf;
    }
    // Rereading after the base merge is what makes merged keys reach the typed member; without it
    // the ratio would stay at its old value.
    void mergeConfig(const Config& conf) override
    {
        DriverConfigOptions::mergeConfig(conf);
        fromConfig(conf);
    }

private:
    void fromConfig(const Config& conf) { conf.getIfSet("ratio", _ratio); }
    // The ratio stays at 0.5 unless the configuration has a "ratio" key that parses as a float.
    optional<float> _ratio{0.5f};
};

}  // namespace

TEST(ConfigOptions, CopiesCarryTheFullConfigurationAndMergeRereadsKeys)
{
    Config conf("terrain");
    conf.add("ratio", "0.25");
    conf.add("driver", "other");
    conf.add("extra", "kept");
    conf.setReferrer("/maps/a.earth");

    // Trace: the text gives ratio 0.25 and driver "other"; after construction the driver reads
    // "sample" and the ratio 0.25.
    SampleOptions sample{ConfigOptions(conf)};
    EXPECT_EQ(sample.getDriver(), "sample");  // the class's own driver wins over the text
    EXPECT_FLOAT_EQ(sample.ratio().get(), 0.25f);
    EXPECT_EQ(sample.referrer(), "/maps/a.earth");

    // As plain options, then back: nothing is lost on the way.
    ConfigOptions plain(sample);
    // The plain copy still holds the overriding driver and the ratio written by getConfig.
    EXPECT_EQ(plain.getConfig().value("driver"), "sample");
    EXPECT_EQ(plain.getConfig().value("ratio"), "0.25");
    SampleOptions again(plain);
    EXPECT_EQ(again.getConfig().value("extra"), "kept");

    Config change;
    change.add("ratio", "2");
    // The merge sets only the ratio, to 2; the unrelated "extra" key from the first configuration
    // is still present.
    again.merge(ConfigOptions(change));
    EXPECT_FLOAT_EQ(again.ratio().get(), 2.0f);
    EXPECT_EQ(again.getConfig().value("extra"), "kept");

    // Without a subclass forcing its own driver, the driver comes straight from the text.
    DriverConfigOptions byName{ConfigOptions(conf)};
    EXPECT_EQ(byName.getDriver(), "other");
}
