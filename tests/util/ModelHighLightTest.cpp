/*
 * Checks that the highlight and fade helpers change a node's state set and that their removers
 * give back exactly what the node had before. StateSnapshot records the attributes, override
 * values, modes and render-bin details those helpers touch, and the tests compare snapshots taken
 * before and after round trips from three starting states. Further tests cover null nodes, the
 * shader text built for a colour, threads each working on their own node, and a new node built at
 * the address of a freed one.
 */
#include "util/ModelHighLight.h"

#include "support/InPlaceNode.h"

#include <gtest/gtest.h>
#include <osg/BlendColor>
#include <osg/BlendFunc>
#include <osg/Depth>
#include <osg/Geode>
#include <osg/Program>

#include <functional>
#include <new>
#include <thread>
#include <vector>

namespace {

using namespace GeovelaUtil;
using osg::StateAttribute;

// What a round trip must give back, compared field by field.
struct StateSnapshot {
    bool hasStateSet = false;
    // Attribute pointers are kept, not copies, so operator== only holds when a remove puts back
    // the very objects the node had.
    const osg::StateAttribute* program = nullptr;
    const osg::StateAttribute* blendFunc = nullptr;
    const osg::StateAttribute* blendColor = nullptr;
    StateAttribute::OverrideValue programValue = 0, blendFuncValue = 0, blendColorValue = 0;
    // Each mode is stored as the int of its StateAttribute value, so ON|OVERRIDE and ON compare as
    // different values.
    int blendMode = -1, depthMode = -1;  // -1 when the state set has no such mode
    int binMode = 0, binNumber = 0;
    std::string binName;

    // Without a state set every field keeps its default, and this differs from an empty state set
    // only in hasStateSet.
    static StateSnapshot of(const osg::Node& node)
    {
        StateSnapshot s;
        const osg::StateSet* ss = node.getStateSet();
        if (!ss)
            return s;
        s.hasStateSet = true;
        const auto attribute = [&](StateAttribute::Type type, const StateAttribute*& a, StateAttribute::OverrideValue& v) {
            // getAttributePair gives null when the state set has no attribute of that type, which
            // leaves the pointer null and the value 0.
            if (const auto* pair = ss->getAttributePair(type)) {
                a = pair->first.get();
                v = pair->second;
            }
        };
        attribute(StateAttribute::PROGRAM, s.program, s.programValue);
        attribute(StateAttribute::BLENDFUNC, s.blendFunc, s.blendFuncValue);
        attribute(StateAttribute::BLENDCOLOR, s.blendColor, s.blendColorValue);
        const auto mode = [&](GLenum m) {
            const auto it = ss->getModeList().find(m);
            return it == ss->getModeList().end() ? -1 : int(it->second);
        };
        s.blendMode = mode(GL_BLEND);
        s.depthMode = mode(GL_DEPTH_TEST);
        s.binMode = ss->getRenderBinMode();
        s.binNumber = ss->getBinNumber();
        s.binName = ss->getBinName();
        return s;
    }
    bool operator==(const StateSnapshot& o) const
    {
        return hasStateSet == o.hasStateSet && program == o.program && blendFunc == o.blendFunc &&
               blendColor == o.blendColor && programValue == o.programValue && blendFuncValue == o.blendFuncValue &&
               blendColorValue == o.blendColorValue && blendMode == o.blendMode && depthMode == o.depthMode &&
               binMode == o.binMode && binNumber == o.binNumber && binName == o.binName;
    }
};

// gtest calls this to print snapshots in failure messages, so a failed round trip shows which
// field differs.
void PrintTo(const StateSnapshot& s, std::ostream* os)
{
    *os << "{stateset " << s.hasStateSet << " program " << s.program << "/" << s.programValue << " blendFunc "
        << s.blendFunc << " blendColor " << s.blendColor << " GL_BLEND " << s.blendMode << " GL_DEPTH_TEST "
        << s.depthMode << " bin " << s.binMode << "/" << s.binNumber << "/" << s.binName << "}";
}

// Starting states of a node: none, an empty state set, and glass with all of its own.
using Preparation = std::function<void(osg::Node&)>;
const std::pair<const char*, Preparation> kStartingStates[] = {
    {"no state set", [](osg::Node&) {}},
    {"empty state set", [](osg::Node& n) { n.getOrCreateStateSet(); }},
    {"glass", [](osg::Node& n) {
         osg::StateSet* ss = n.getOrCreateStateSet();
         osg::Program* own = new osg::Program;
         own->addShader(new osg::Shader(osg::Shader::FRAGMENT, "void main(void) { gl_FragColor = vec4(0.2); }"));
         // A PROTECTED program of the node's own; after a remove, both the pointer and its
         // ON|PROTECTED value must be back.
         ss->setAttribute(own, StateAttribute::ON | StateAttribute::PROTECTED);
         ss->setAttributeAndModes(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA), StateAttribute::ON);
         ss->setAttributeAndModes(new osg::BlendColor(osg::Vec4(0.1f, 0.2f, 0.3f, 0.4f)), StateAttribute::ON);
         ss->setMode(GL_BLEND, StateAttribute::ON);
         // Depth test off here, while a fade turns it on, so a remove must put OFF back.
         ss->setMode(GL_DEPTH_TEST, StateAttribute::OFF);
         ss->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);  // bin 10, "DepthSortedBin"
     }},
};

TEST(ModelHighLight, SetChangesTheStateAndRemoveGivesTheNodesOwnStateBack)
{
    // Every check below runs from each starting state, and SCOPED_TRACE names the state in any
    // failure.
    for (const auto& [what, prepare] : kStartingStates) {
        SCOPED_TRACE(what);
        osg::ref_ptr<osg::Geode> node = new osg::Geode;
        prepare(*node);
        const StateSnapshot before = StateSnapshot::of(*node);

        setModelHighLight(node.get(), osg::Vec4f(1.0f, 0.0f, 0.5f, 0.5f));
        StateSnapshot lit = StateSnapshot::of(*node);
        ASSERT_TRUE(lit.hasStateSet);
        ASSERT_NE(lit.program, nullptr);
        // The helper's program replaces the node's own, even the PROTECTED one of the glass state.
        EXPECT_NE(lit.program, before.program);
        EXPECT_EQ(lit.programValue, StateAttribute::OVERRIDE);  // attributes keep only these bits
        // GL_BLEND is forced on with OVERRIDE, so modes set lower in the graph cannot turn
        // blending off under the tint.
        EXPECT_EQ(lit.blendMode, int(StateAttribute::ON | StateAttribute::OVERRIDE));
        const auto* program = static_cast<const osg::Program*>(lit.program);
        ASSERT_EQ(program->getNumShaders(), 1u);
        // The colour (1, 0, 0.5, 0.5) is written into the fragment shader with six decimals.
        EXPECT_EQ(program->getShader(0)->getShaderSource(),
                  "void main(void) { gl_FragColor = vec4(1.000000, 0.000000, 0.500000, 0.500000); }");

        // A second set recolours; one remove still returns to the state before the first.
        setModelHighLight(node.get(), osg::Vec4f(0.0f, 1.0f, 0.0f, 1.0f));
        removeModelHighLight(node.get());
        EXPECT_EQ(StateSnapshot::of(*node), before);
        // Nothing of the helper's is left to remove.
        removeModelHighLight(node.get());
        // A remove with no highlight set changes nothing.
        EXPECT_EQ(StateSnapshot::of(*node), before);

        setModelTranspareny(node.get(), 0.3f);
        const StateSnapshot faded = StateSnapshot::of(*node);
        EXPECT_EQ(faded.blendMode, int(StateAttribute::ON));
        // Depth test is on after a fade even in the glass state, which had it off.
        EXPECT_EQ(faded.depthMode, int(StateAttribute::ON));
        EXPECT_EQ(faded.binMode, osg::StateSet::USE_RENDERBIN_DETAILS);
        // The faded node uses bin 11 named RenderBin, where the glass state had bin 10.
        EXPECT_EQ(faded.binNumber, 11);
        EXPECT_EQ(faded.binName, "RenderBin");
        const auto* func = dynamic_cast<const osg::BlendFunc*>(faded.blendFunc);
        ASSERT_NE(func, nullptr);
        // Constant-alpha blending with alpha 0.3 gives 0.3 of the node's colour plus 0.7 of what
        // is behind it, for colour and alpha alike.
        EXPECT_EQ(func->getSource(), GLenum(GL_CONSTANT_ALPHA));
        EXPECT_EQ(func->getSourceAlpha(), GLenum(GL_CONSTANT_ALPHA));
        EXPECT_EQ(func->getDestination(), GLenum(GL_ONE_MINUS_CONSTANT_ALPHA));
        EXPECT_EQ(func->getDestinationAlpha(), GLenum(GL_ONE_MINUS_CONSTANT_ALPHA));
        const auto* colour = dynamic_cast<const osg::BlendColor*>(faded.blendColor);
        ASSERT_NE(colour, nullptr);
        EXPECT_EQ(colour->getConstantColor(), osg::Vec4(1.0f, 1.0f, 1.0f, 0.3f));

        // As with the highlight, two sets and one remove still end at the state from before the
        // first set.
        setModelTranspareny(node.get(), 0.6f);
        removeModelTranspareny(node.get());
        EXPECT_EQ(StateSnapshot::of(*node), before);
        removeModelTranspareny(node.get());
        EXPECT_EQ(StateSnapshot::of(*node), before);

        // Nested the usual way round: each remove undoes its own set.
        setModelTranspareny(node.get(), 0.3f);
        const StateSnapshot fadedAgain = StateSnapshot::of(*node);
        // A highlight set on a faded node must remove back to the faded state, not to the starting
        // one.
        setModelHighLight(node.get(), osg::Vec4f(1.0f, 0.0f, 0.0f, 1.0f));
        removeModelHighLight(node.get());
        EXPECT_EQ(StateSnapshot::of(*node), fadedAgain);
        removeModelTranspareny(node.get());
        EXPECT_EQ(StateSnapshot::of(*node), before);
    }
}

TEST(ModelHighLight, NullNodesAreIgnored)
{
    // Passes when none of the four calls crashes on a null node.
    setModelHighLight(nullptr, osg::Vec4f(1, 1, 1, 1));
    removeModelHighLight(nullptr);
    setModelTranspareny(nullptr, 0.5f);
    removeModelTranspareny(nullptr);
}

TEST(ModelHighLight, ShaderSourceHasSixDecimals)
{
    // 0.25 prints as 0.250000 and 1 as 1.000000: fixed six-digit formatting, not shortest form.
    EXPECT_EQ(highLightShaderSource(osg::Vec4f(0.25f, 1.0f, 0.0f, 0.125f)),
              "void main(void) { gl_FragColor = vec4(0.250000, 1.000000, 0.000000, 0.125000); }");
}

// Database pager threads tint fresh cells while the render thread blinks a picked element.
TEST(ModelHighLight, ThreadsWorkingOnTheirOwnNodes)
{
    std::vector<std::thread> threads;
    // One counter per thread, each written only by its own thread, so no lock is needed.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 200; ++i) {
                osg::ref_ptr<osg::Geode> node = new osg::Geode;
                setModelTranspareny(node.get(), 0.3f);
                setModelHighLight(node.get(), osg::Vec4f(1, 0, 0.5f, 0.5f));
                removeModelHighLight(node.get());
                removeModelTranspareny(node.get());
                // The node starts without a state set, so after a full round trip it must have
                // none again; each false comparison adds 0.
                failures[t] += node->getStateSet() != nullptr;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

using InPlaceGeode = skyvue::test::InPlaceNode<osg::Geode>;

TEST(ModelHighLight, FreedNodeLeavesNothingForANewNodeAtItsAddress)
{
    alignas(InPlaceGeode) unsigned char storage[sizeof(InPlaceGeode)];
    {
        // The first node is released at the end of this scope with its highlight and fade still
        // set.
        osg::ref_ptr<InPlaceGeode> first = new (storage) InPlaceGeode;
        setModelHighLight(first.get(), osg::Vec4f(1, 0, 0, 1));
        setModelTranspareny(first.get(), 0.3f);
    }
    // The second node is built in the same storage, so it has the first node's address.
    osg::ref_ptr<InPlaceGeode> second = new (storage) InPlaceGeode;
    setModelHighLight(second.get(), osg::Vec4f(0, 1, 0, 1));  // would keep the first node's record otherwise
    // A mode of the node's own, set while the highlight is on, must survive both removes.
    second->getOrCreateStateSet()->setMode(GL_LIGHTING, StateAttribute::OFF);
    removeModelHighLight(second.get());
    removeModelTranspareny(second.get());
    const osg::StateSet* ss = second->getStateSet();
    ASSERT_NE(ss, nullptr);
    EXPECT_EQ(ss->getAttribute(StateAttribute::PROGRAM), nullptr);
    // Only GL_LIGHTING is left: the GL_BLEND and GL_DEPTH_TEST modes from the sets are gone.
    EXPECT_EQ(ss->getModeList().size(), 1u);  // only its own lighting mode
    // The render bin goes back to inheriting, as for a node that never had a fade.
    EXPECT_EQ(ss->getRenderBinMode(), osg::StateSet::INHERIT_RENDERBIN_DETAILS);
}

}  // namespace
