// Model sources found by driver name, model layers in the map node's model group, the
// state-set cache and what the shader generator does to a graph's state sets.
#include "support/EarthLog.h"

#include <osgEarth/MapNode>
#include <osgEarth/ModelLayer>
#include <osgEarth/ModelSource>
#include <osgEarth/ShaderGenerator>
#include <osgEarth/StateSetCache>
#include <osgEarth/VirtualProgram>

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Material>
#include <osg/Program>
#include <osg/Texture2D>
#include <osgDB/FileNameUtils>
#include <osgDB/Registry>

#include <atomic>

using namespace osgEarth;

namespace {

// A model source whose node is a group named by the "model" option; "none" gives no node.
class NamedSource : public ModelSource
{
public:
    // Options given here reach createNodeImplementation through getOptions(), where the "model"
    // key picks the node's name.
    explicit NamedSource(const ModelSourceOptions& options) : ModelSource(options) {}
    // Counts every createNodeImplementation call across all instances, failed ones included. It is
    // never reset, so tests compare it before and after rather than against a fixed number.
    static std::atomic<int> made;

protected:
    // Counts the call first, so a "none" or map-less call still shows up in made. Otherwise it
    // returns a new group named from the "model" option, e.g. "a" for layer("a").
    osg::Node* createNodeImplementation(const Map* map, const osgDB::Options*, ProgressCallback*) override
    {
        ++made;
        const std::string name = getOptions().getConfig().value("model");
        if (name == "none" || !map)
            return nullptr;
        osg::Group* group = new osg::Group;
        group->setName(name);
        return group;
    }
};
std::atomic<int> NamedSource::made{0};

// Serves the "osgearth_model_testnamed" extension, which the factory reaches from the driver name
// "testnamed"; the log check for "osgearth_model_nosuchdriver" below shows the same mapping.
class NamedDriver : public ModelSourceDriver
{
public:
    NamedDriver() { supportsExtension("osgearth_model_testnamed", "test model source"); }
    // Any other extension returns FILE_NOT_HANDLED so the registry can try other readers. An
    // accepted one gets a fresh NamedSource built from the model source options carried in the
    // osgDB options.
    ReadResult readObject(const std::string& fileName, const osgDB::Options* options) const override
    {
        if (!acceptsExtension(osgDB::getLowerCaseFileExtension(fileName)))
            return ReadResult::FILE_NOT_HANDLED;
        return new NamedSource(getModelSourceOptions(options));
    }
};

// Registers the driver before each test and removes it after, so the registry never keeps a driver
// tied to a finished fixture.
class ModelLayers : public ::testing::Test
{
protected:
    void SetUp() override { osgDB::Registry::instance()->addReaderWriter(driver.get()); }
    void TearDown() override { osgDB::Registry::instance()->removeReaderWriter(driver.get()); }

    // Sets name and model to the same text, so the group the source makes carries the layer's
    // name. driverName can swap in an unregistered driver to make a layer whose source cannot
    // load.
    static osg::ref_ptr<ModelLayer> layer(const std::string& name, const std::string& driverName = "testnamed")
    {
        Config conf("model");
        conf.add("name", name);
        conf.add("driver", driverName);
        conf.add("model", name);
        return new ModelLayer(ModelLayerOptions(conf));
    }
    // Takes each child of the model group to be a group whose first child is a layer's graph.
    // Names come out in child order, e.g. {"a", "b"} once "none" has made nothing.
    static std::vector<std::string> namesIn(osg::Group* group)
    {
        std::vector<std::string> names;
        for (unsigned i = 0; i < group->getNumChildren(); ++i)
            names.push_back(group->getChild(i)->asGroup()->getChild(0)->getName());
        return names;
    }

    osg::ref_ptr<NamedDriver> driver = new NamedDriver;
};

}  // namespace

TEST_F(ModelLayers, GraphsHangInTheMapNodesModelGroupInOrder)
{
    skyvue::test::ScopedEarthLog log;
    osg::ref_ptr<Map> map = new Map;
    // The "none" layer's source returns null, so that layer gets no place in the model group and
    // logs a line instead.
    for (const char* name : {"a", "none", "b"})
        map->addModelLayer(layer(name).get());
    // No reader serves "osgearth_model_nosuchdriver", so this layer fails and the log names that
    // extension.
    map->addModelLayer(layer("c", "nosuchdriver").get());
    osg::ref_ptr<MapNode> mapNode = new MapNode(map.get());
    osg::Group* group = mapNode->getModelLayerGroup();
    ASSERT_NE(group, nullptr);
    // The model group is the map node's first child.
    EXPECT_EQ(mapNode->getChildIndex(group), 0u);
    EXPECT_EQ(namesIn(group), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(log->matching("Layer \"none\" has no model").empty());
    EXPECT_FALSE(log->matching("osgearth_model_nosuchdriver").empty());

    ModelLayerVector layers;
    map->getModelLayers(layers);
    // Made once: adding again neither remakes nor duplicates, and failures are not retried.
    const int made = NamedSource::made;
    // Both layers are already known to the map node: "a" has a graph and "none" failed earlier.
    mapNode->onModelLayerAdded(layers[0].get(), 0);
    mapNode->onModelLayerAdded(layers[1].get(), 1);
    EXPECT_EQ(NamedSource::made, made);
    EXPECT_EQ(namesIn(group), (std::vector<std::string>{"a", "b"}));

    // Removing "a" and re-adding it at index 0 must put it back ahead of "b", not after it.
    mapNode->onModelLayerRemoved(layers[0].get());
    EXPECT_EQ(namesIn(group), (std::vector<std::string>{"b"}));
    mapNode->onModelLayerAdded(layers[0].get(), 0);
    EXPECT_EQ(namesIn(group), (std::vector<std::string>{"a", "b"}));
    // Null layers go in only to show that neither call fails on them.
    mapNode->onModelLayerRemoved(nullptr);
    mapNode->onModelLayerAdded(nullptr, 0);

    // Hidden layers keep their place, with a node mask that nothing traverses.
    layers[2]->setVisible(false);
    // layers[2] is "b", the third layer added. Hiding it sets its graph's mask to 0, and showing
    // it again sets all bits, ~0u.
    EXPECT_FALSE(layers[2]->getVisible());
    EXPECT_EQ(layers[2]->getSceneGraph()->getNodeMask(), 0u);
    layers[2]->setVisible(true);
    EXPECT_EQ(layers[2]->getSceneGraph()->getNodeMask(), ~0u);
    // A layer hidden before its graph is made starts hidden.
    osg::ref_ptr<ModelLayer> hidden = layer("d");
    hidden->setVisible(false);
    // hidden is not in the map. It was hidden before any graph existed, so the graph made here
    // starts with mask 0.
    mapNode->onModelLayerAdded(hidden.get(), 4);
    EXPECT_EQ(hidden->getSceneGraph()->getNodeMask(), 0u);

    // Copies of the map node know their own model group.
    osg::ref_ptr<MapNode> shallow = new MapNode(*mapNode);
    // A shallow copy shares the children, so it finds the very same group. A deep copy gets its
    // own group, still at child index 0.
    EXPECT_EQ(shallow->getModelLayerGroup(), group);
    osg::ref_ptr<MapNode> deep = new MapNode(*mapNode, osg::CopyOp::DEEP_COPY_NODES);
    EXPECT_NE(deep->getModelLayerGroup(), group);
    EXPECT_EQ(deep->getChildIndex(deep->getModelLayerGroup()), 0u);
}

TEST_F(ModelLayers, FactoryTakesOnlyDriverNames)
{
    skyvue::test::ScopedEarthLog log;
    // Empty text, a dot, slashes and a space are each refused, and create returns null. Only the
    // plain name further down reaches the driver.
    for (const char* name : {"", "test.named", "../testnamed", "testnamed/x", "test named"}) {
        SCOPED_TRACE(name);
        ModelSourceOptions options;
        options.setDriver(name);
        EXPECT_EQ(ModelSourceFactory::create(options), nullptr);
    }
    ModelSourceOptions options;
    options.setDriver("testnamed");
    osg::ref_ptr<ModelSource> source = ModelSourceFactory::create(options);
    EXPECT_NE(dynamic_cast<NamedSource*>(source.get()), nullptr);
    // The "*" after the prefix is the warning form shown in NotifyTest. Only the "../testnamed"
    // case is checked for its message.
    EXPECT_TRUE(log->has("[osgEarth]* [ModelSourceFactory] Not a driver name: \"../testnamed\""));
}

TEST(ModelSourceOptions, RangesAreReadAndWritten)
{
    Config conf("model");
    conf.add("driver", "x");
    conf.add("max_range", "5000");
    // Only max_range is given, so minRange stays unset while maxRange reads 5000.
    ModelSourceOptions options{ConfigOptions(conf)};
    EXPECT_FALSE(options.minRange().isSet());
    EXPECT_FLOAT_EQ(options.maxRange().get(), 5000.0f);
    // Setting minRange makes it part of the written config, where 10.0f is written as "10".
    options.minRange() = 10.0f;
    const Config written = options.getConfig();
    EXPECT_EQ(written.value("min_range"), "10");
    EXPECT_EQ(written.value("max_range"), "5000");
    EXPECT_EQ(written.value("driver"), "x");
}

TEST(StateSetCache, SharesEqualStateSetsOnly)
{
    skyvue::test::ScopedEarthLog log(osg::INFO);
    osg::ref_ptr<StateSetCache> cache = new StateSetCache;
    auto lit = [] {
        osg::ref_ptr<osg::StateSet> ss = new osg::StateSet;
        ss->setMode(GL_LIGHTING, osg::StateAttribute::ON);
        return ss;
    };
    osg::ref_ptr<osg::StateSet> first = lit(), second = lit(), out;
    // The first set of its kind misses: share returns false, hands the input back and stores it.
    EXPECT_FALSE(cache->share(first, out));
    EXPECT_EQ(out, first);
    // second is a different object with equal state, so it hits and out becomes first.
    EXPECT_TRUE(cache->share(second, out));
    EXPECT_EQ(out, first);

    osg::ref_ptr<osg::StateSet> other = new osg::StateSet;
    other->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    // Lighting OFF differs from ON, so other misses and is stored as a second entry.
    EXPECT_FALSE(cache->share(other, out));
    EXPECT_EQ(out, other);

    osg::ref_ptr<osg::StateSet> dynamic = lit();
    dynamic->setDataVariance(osg::Object::DYNAMIC);
    // A dynamic set is neither shared nor stored, and the stats show it is not counted either.
    // Four calls give 3 requests, 1 hit (second) and 2 stored sets (first, other).
    EXPECT_FALSE(cache->share(dynamic, out));
    EXPECT_EQ(out, dynamic);
    EXPECT_EQ(cache->size(), 2u);

    // The log was opened at osg::INFO so that this stats line, which carries the non-warning
    // prefix, is captured.
    cache->dumpStats();
    EXPECT_TRUE(log->has("[osgEarth]  [StateSetCache] state sets: 2, share requests: 3, hits: 1"));
    cache->clear();
    EXPECT_EQ(cache->size(), 0u);
}

namespace {

// Builds a geode holding one triangle: three vertices drawn by a single DrawArrays.
osg::ref_ptr<osg::Geode> quad()
{
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    vertices->push_back(osg::Vec3(0, 0, 0));
    vertices->push_back(osg::Vec3(1, 0, 0));
    vertices->push_back(osg::Vec3(1, 1, 0));
    geometry->setVertexArray(vertices.get());
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    return geode;
}

// Reads the VirtualProgram from the node's own state set, not from any parent.
VirtualProgram* programOf(osg::Node* node)
{
    return VirtualProgram::get(node->getStateSet());
}

}  // namespace

TEST(ShaderGenerator, CopiesStateSetsAndSharesOneProgramPerLook)
{
    // Two geodes share one unlit state set; a third is textured; a fourth has its own program.
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<osg::StateSet> unlit = new osg::StateSet;
    unlit->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    osg::ref_ptr<osg::Geode> a = quad(), b = quad(), textured = quad(), own = quad();
    a->setStateSet(unlit.get());
    b->setStateSet(unlit.get());
    osg::ref_ptr<osg::Image> image = new osg::Image;
    // A 1x1 RGB image gives the texture real image data to carry.
    image->allocateImage(1, 1, 1, GL_RGB, GL_UNSIGNED_BYTE);
    textured->getOrCreateStateSet()->setTextureAttributeAndModes(0, new osg::Texture2D(image.get()));
    osg::ref_ptr<osg::Program> program = new osg::Program;
    own->getOrCreateStateSet()->setAttributeAndModes(program.get());
    own->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    for (osg::Geode* g : {a.get(), b.get(), textured.get(), own.get()})
        root->addChild(g);

    osg::ref_ptr<StateSetCache> cache = new StateSetCache;
    ShaderGenerator generator;
    generator.setProgramName("house");
    // The cache lets equal copied state sets collapse into one, which is how a and b end up with
    // the same copy.
    generator.run(root.get(), cache.get());

    ASSERT_NE(programOf(root.get()), nullptr);
    // The root gets the named program, and that program does not inherit shaders from above.
    EXPECT_EQ(programOf(root.get())->getName(), "house");
    EXPECT_FALSE(programOf(root.get())->getInheritShaders());
    // The shared state set is left as it was; both geodes share one copy with one program.
    EXPECT_EQ(VirtualProgram::get(unlit.get()), nullptr);
    EXPECT_NE(a->getStateSet(), unlit.get());
    EXPECT_EQ(a->getStateSet(), b->getStateSet());
    ASSERT_NE(programOf(a.get()), nullptr);
    // The copy carries its own program, distinct from the root's, and keeps the lighting mode of
    // the set it was copied from.
    EXPECT_NE(programOf(a.get()), programOf(root.get()));
    EXPECT_EQ(a->getStateSet()->getMode(GL_LIGHTING), osg::StateAttribute::OFF);
    // The textured look samples its unit.
    ASSERT_NE(programOf(textured.get()), nullptr);
    // Texture unit 0 gets a sampler uniform whose name ends in that unit's number.
    EXPECT_NE(textured->getStateSet()->getUniform("oe_sg_sampler0"), nullptr);
    // A program of the graph's own stays.
    EXPECT_EQ(own->getStateSet()->getAttribute(osg::StateAttribute::PROGRAM), program.get());

    // Running again changes nothing.
    osg::StateSet* before = a->getStateSet();
    // The second run leaves a's state set pointer unchanged.
    generator.run(root.get(), cache.get());
    EXPECT_EQ(a->getStateSet(), before);
}
