/*
 * Applies and removes two changes to a node's state set: a colour highlight and translucency.
 * Removing a change gives back exactly the state that was there before. The first set for a node
 * captures the attributes, modes and render bin it will touch into a record, kept in a
 * process-wide, mutex-guarded NodeRecords map. A remove takes that record out and writes back the
 * saved values, or removes entries that were absent. It also deletes a state set the helper
 * created once that set is empty again. Highlight and transparency keep their records in separate
 * maps.
 */
#include "util/ModelHighLight.h"

#include <osg/BlendColor>
#include <osg/BlendFunc>
#include <osg/Program>
#include <osg/Shader>
#include <osg/StateSet>
#include <osg/observer_ptr>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

namespace GeovelaUtil {

namespace {

using osg::StateAttribute;

// A null attribute after capture means the state set had none of that type; restore then removes
// the type instead of setting something.
struct SavedAttribute {
    osg::ref_ptr<StateAttribute> attribute;
    StateAttribute::OverrideValue value = 0;

    void capture(const osg::StateSet& ss, StateAttribute::Type type)
    {
        if (const osg::StateSet::RefAttributePair* pair = ss.getAttributePair(type)) {
            attribute = pair->first;
            value = pair->second;
        }
    }
    void restore(osg::StateSet& ss, StateAttribute::Type type) const
    {
        if (attribute)
            ss.setAttribute(attribute.get(), value);
        else
            ss.removeAttribute(type);
    }
};

// An empty optional means the mode was not set at all, which restore keeps apart from a mode that
// was set to OFF.
struct SavedMode {
    std::optional<StateAttribute::GLModeValue> value;

    void capture(const osg::StateSet& ss, GLenum mode)
    {
        const osg::StateSet::ModeList& modes = ss.getModeList();
        const auto it = modes.find(mode);
        if (it != modes.end())
            value = it->second;
    }
    void restore(osg::StateSet& ss, GLenum mode) const
    {
        if (value)
            ss.setMode(mode, *value);
        else
            ss.removeMode(mode);
    }
};

struct SavedBin {
    osg::StateSet::RenderBinMode mode = osg::StateSet::INHERIT_RENDERBIN_DETAILS;
    int number = 0;
    std::string name;

    // Every state set has bin details, so there is no absent case; restore writes all three values
    // back together.
    void capture(const osg::StateSet& ss)
    {
        mode = ss.getRenderBinMode();
        number = ss.getBinNumber();
        name = ss.getBinName();
    }
    void restore(osg::StateSet& ss) const { ss.setRenderBinDetails(number, name, mode); }
};

struct HighLightRecord {
    // Whether the node had a state set before the first change; it decides whether dropIfCreated
    // may delete the set on removal.
    bool hadStateSet = false;
    SavedAttribute program;
    SavedMode blend;
};

struct TransparencyRecord {
    bool hadStateSet = false;
    SavedMode blend;
    SavedMode depthTest;
    SavedBin bin;
    SavedAttribute blendFunc;
    SavedAttribute blendColor;
};

// What a node's state was before a helper changed it, per node, kept beside the scene so that
// nothing foreign is written into the node (it may be saved to a file). Entries of freed nodes
// are dead observers and never match a new node at the same address.
template <class Record>
class NodeRecords {
public:
    // Stores the record made by capture unless a live one exists for the node.
    template <class Capture>
    void saveOnce(osg::Node* node, Capture capture)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto it = _records.find(node);
        // The address alone is not enough: an entry whose observer no longer points at node
        // belongs to a freed node at the same address, and it is overwritten.
        if (it != _records.end() && it->second.first.get() == node)
            return;
        // Dead entries are pruned only when the map reaches _pruneAt. With 64 entries of which 10
        // are live, the map shrinks to 10 and the next prune waits for max(64, 20) = 64 entries;
        // with 100 live it waits for 200.
        if (_records.size() >= _pruneAt)
            prune();
        _records[node] = {osg::observer_ptr<osg::Node>(node), capture()};
    }

    std::optional<Record> take(osg::Node* node)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto it = _records.find(node);
        if (it == _records.end())
            return std::nullopt;
        std::optional<Record> record;
        // A dead entry is erased but yields no record, so a remove on a new node at a freed node's
        // address does nothing.
        if (it->second.first.get() == node)
            record = std::move(it->second.second);
        _records.erase(it);
        return record;
    }

private:
    void prune()
    {
        for (auto it = _records.begin(); it != _records.end();)
            it = it->second.first.valid() ? std::next(it) : _records.erase(it);
        _pruneAt = std::max<std::size_t>(64, 2 * _records.size());
    }

    std::mutex _mutex;
    std::map<const osg::Node*, std::pair<osg::observer_ptr<osg::Node>, Record>> _records;
    std::size_t _pruneAt = 64;
};

NodeRecords<HighLightRecord>& highLightRecords()
{
    // Function-local statics are initialised once, on first use, even with several threads
    // calling.
    static NodeRecords<HighLightRecord> records;
    return records;
}

NodeRecords<TransparencyRecord>& transparencyRecords()
{
    static NodeRecords<TransparencyRecord> records;
    return records;
}

bool isEmpty(const osg::StateSet& ss)
{
    // Any remaining list entry, a non-inherited bin, a rendering hint or a callback keeps the
    // state set.
    return ss.getModeList().empty() && ss.getAttributeList().empty() && ss.getTextureModeList().empty() &&
           ss.getTextureAttributeList().empty() && ss.getUniformList().empty() && ss.getDefineList().empty() &&
           ss.getRenderBinMode() == osg::StateSet::INHERIT_RENDERBIN_DETAILS &&
           ss.getRenderingHint() == osg::StateSet::DEFAULT_BIN && !ss.getUpdateCallback() && !ss.getEventCallback();
}

// A state set the helper had to create goes again once nothing else lives in it.
void dropIfCreated(osg::Node& node, bool hadStateSet)
{
    // Only a state set the helper created is dropped, and only when restoring left it with no
    // content.
    if (!hadStateSet && node.getStateSet() && isEmpty(*node.getStateSet()))
        node.setStateSet(nullptr);
}

}  // namespace

std::string highLightShaderSource(const osg::Vec4f& color)
{
    // With %lf each component prints with six decimals, so the colour (1, 0, 0, 1) gives
    // vec4(1.000000, 0.000000, 0.000000, 1.000000); snprintf cuts off anything past 256 bytes.
    char text[256];
    std::snprintf(text, sizeof(text), "void main(void) { gl_FragColor = vec4(%lf, %lf, %lf, %lf); }",
                  double(color.r()), double(color.g()), double(color.b()), double(color.a()));
    return text;
}

void setModelHighLight(osg::Node* node, const osg::Vec4f& color)
{
    if (!node)
        return;
    // Must be read before getOrCreateStateSet, after which every node has a state set.
    const bool hadStateSet = node->getStateSet() != nullptr;
    osg::StateSet* ss = node->getOrCreateStateSet();
    // Captures only the first time, so a repeated set keeps the state from before any highlight,
    // not the previous highlight.
    highLightRecords().saveOnce(node, [&] {
        HighLightRecord record;
        record.hadStateSet = hadStateSet;
        record.program.capture(*ss, StateAttribute::PROGRAM);
        record.blend.capture(*ss, GL_BLEND);
        return record;
    });

    osg::ref_ptr<osg::Program> program = new osg::Program;
    program->addShader(new osg::Shader(osg::Shader::FRAGMENT, highLightShaderSource(color)));
    // A new program each call replaces the earlier one of the same type; OVERRIDE makes it win
    // over programs set lower in the subtree.
    ss->setAttributeAndModes(program.get(), StateAttribute::ON | StateAttribute::OVERRIDE);
    ss->setMode(GL_BLEND, StateAttribute::ON | StateAttribute::OVERRIDE);
}

void removeModelHighLight(osg::Node* node)
{
    if (!node)
        return;
    const std::optional<HighLightRecord> record = highLightRecords().take(node);
    osg::StateSet* ss = node->getStateSet();
    if (!record || !ss)
        return;
    record->program.restore(*ss, StateAttribute::PROGRAM);
    record->blend.restore(*ss, GL_BLEND);
    dropIfCreated(*node, record->hadStateSet);
}

void setModelTranspareny(osg::Node* node, float alpha)
{
    if (!node)
        return;
    const bool hadStateSet = node->getStateSet() != nullptr;
    osg::StateSet* ss = node->getOrCreateStateSet();
    transparencyRecords().saveOnce(node, [&] {
        TransparencyRecord record;
        record.hadStateSet = hadStateSet;
        record.blend.capture(*ss, GL_BLEND);
        record.depthTest.capture(*ss, GL_DEPTH_TEST);
        record.bin.capture(*ss);
        record.blendFunc.capture(*ss, StateAttribute::BLENDFUNC);
        record.blendColor.capture(*ss, StateAttribute::BLENDCOLOR);
        return record;
    });

    // Unlike the highlight, these use ON without OVERRIDE, so settings lower in the subtree still
    // take precedence.
    ss->setMode(GL_BLEND, StateAttribute::ON);
    ss->setMode(GL_DEPTH_TEST, StateAttribute::ON);
    // Bin number 11 puts the node's drawing after bins with lower numbers.
    ss->setRenderBinDetails(11, "RenderBin", osg::StateSet::USE_RENDERBIN_DETAILS);
    // With constant-alpha factors a pixel becomes node × a + behind × (1 − a), with a taken from
    // the blend colour: alpha 0.3 shows 30 % of the node and 70 % of what lies behind it.
    ss->setAttributeAndModes(new osg::BlendFunc(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA, GL_CONSTANT_ALPHA,
                                                GL_ONE_MINUS_CONSTANT_ALPHA),
                             StateAttribute::ON);
    // Only the alpha of this colour enters the constant-alpha factors; the white RGB is unused.
    ss->setAttributeAndModes(new osg::BlendColor(osg::Vec4(1.0f, 1.0f, 1.0f, alpha)), StateAttribute::ON);
}

void removeModelTranspareny(osg::Node* node)
{
    if (!node)
        return;
    // The record is taken out even when the state set has since gone, so a later set captures
    // afresh.
    const std::optional<TransparencyRecord> record = transparencyRecords().take(node);
    osg::StateSet* ss = node->getStateSet();
    if (!record || !ss)
        return;
    // Attributes first: removing one also clears the modes it is associated with.
    record->blendFunc.restore(*ss, StateAttribute::BLENDFUNC);
    record->blendColor.restore(*ss, StateAttribute::BLENDCOLOR);
    record->blend.restore(*ss, GL_BLEND);
    record->depthTest.restore(*ss, GL_DEPTH_TEST);
    // Bin mode, number and name go back as captured, including the inherit mode of a node that had
    // no bin details before.
    record->bin.restore(*ss);
    dropIfCreated(*node, record->hadStateSet);
}

}  // namespace GeovelaUtil
