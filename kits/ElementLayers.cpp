/*
 * Keeps each element's schedule look and blink in its cull callback. A LayerCallback records the
 * look, the blink flag, the state sets it pushes during cull, and the node's earlier cull
 * callback, which it runs in place of a plain traverse. One process-wide Registry builds the tint
 * programs, the blink state set and the fade blend function once. It hands out callbacks in three
 * ways: prebuilt ones for unfaded looks, cached ones per key for the rest, and a new one whenever
 * a foreign callback must be wrapped. Each setter reads the current layer with layerOf, returns
 * when nothing would change, and otherwise calls install, which keeps the foreign callback.
 */
#include "kits/ElementLayers.h"

#include "kits/ScheduleTint.h"
#include "util/ModelHighLight.h"

#include <osg/BlendColor>
#include <osg/BlendFunc>
#include <osg/NodeCallback>
#include <osg/Shader>
#include <osgUtil/CullVisitor>

#include <map>
#include <mutex>
#include <tuple>
#include <typeinfo>

namespace elementlayers {
namespace {

// OVERRIDE lets a layer's setting win over settings below it in the state stack. PROTECTED keeps a
// parent's OVERRIDE from replacing it.
constexpr unsigned kOn = osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE |
                         osg::StateAttribute::PROTECTED;
constexpr unsigned kOff = osg::StateAttribute::OFF | osg::StateAttribute::OVERRIDE |
                          osg::StateAttribute::PROTECTED;
// Tinted elements draw after the ordinary bins, over whatever lies in front of them.
constexpr int kTintBin = 11;
const osg::Vec4f kBlinkColour(1.0f, 0.0f, 0.5f, 0.5f);

using Key = std::tuple<int, bool, float, bool>;  // tint, blend, fade, blink

// The blink is part of a callback's key. State sets are looked up with blink false, since one
// schedule set serves callbacks with and without blink.
Key keyOf(const ScheduleLook& look, bool blink)
{
    return Key{look.tint, look.blend, look.fade, blink};
}

// Pushes the layers' state sets below the node's own, then goes on as the node would.
class LayerCallback final : public osg::NodeCallback {
public:
    LayerCallback(const ScheduleLook& look, bool blink, osg::StateSet* scheduleSet,
                  osg::StateSet* blinkSet, osg::Callback* foreign)
        : look(look), blink(blink), scheduleSet(scheduleSet), blinkSet(blinkSet), foreign(foreign)
    {
    }

    // The blink set is pushed after the schedule set. The pops run in reverse order, so the cull
    // visitor's stack ends as it began. With a foreign callback, that callback decides whether the
    // children are traversed.
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        osgUtil::CullVisitor* cv = nv ? nv->asCullVisitor() : nullptr;
        if (cv && scheduleSet)
            cv->pushStateSet(scheduleSet.get());
        if (cv && blinkSet)
            cv->pushStateSet(blinkSet.get());
        if (foreign)
            foreign->run(node, nv);
        else
            traverse(node, nv);
        if (cv && blinkSet)
            cv->popStateSet();
        if (cv && scheduleSet)
            cv->popStateSet();
    }

    const ScheduleLook look;
    const bool blink;
    const osg::ref_ptr<osg::StateSet> scheduleSet;
    const osg::ref_ptr<osg::StateSet> blinkSet;
    const osg::ref_ptr<osg::Callback> foreign;  // the node's own cull callback, run in its place
};

// Every state set and callback of the layers, shared by all elements of all models.
class Registry {
public:
    // Slot 0 of _programs stays null, so program(0) gives null. _plain covers tint 0..3 with blend
    // equal to tint != 0, each with and without blink. Its [0][0] entry pushes no state sets at
    // all.
    Registry()
    {
        for (int m = 1; m <= 3; ++m) {
            _programs[m] = new osg::Program;
            _programs[m]->setName("ScheduleTint" + std::to_string(m));
            _programs[m]->addShader(new osg::Shader(osg::Shader::FRAGMENT, schedule::tintShaderSource(m)));
        }
        // With constant-alpha blending, the source is weighted by the BlendColor alpha and the
        // destination by one minus that alpha. Each faded state set adds its own BlendColor.
        _fadeFunction = new osg::BlendFunc(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);

        _blinkSet = new osg::StateSet;
        osg::ref_ptr<osg::Program> highlight = new osg::Program;
        highlight->addShader(
            new osg::Shader(osg::Shader::FRAGMENT, GeovelaUtil::highLightShaderSource(kBlinkColour)));
        _blinkSet->setAttribute(highlight.get(), kOn);
        _blinkSet->setMode(GL_BLEND, kOn);

        // The looks a schedule step gives most, ready without a lock.
        for (int m = 0; m <= 3; ++m)
            for (int b = 0; b <= 1; ++b) {
                ScheduleLook look;
                look.tint = m;
                look.blend = m != 0;
                _plain[m][b] = make(look, b != 0, nullptr);
            }
    }

    osg::Program* program(int mode) const
    {
        return mode >= 1 && mode <= 3 ? _programs[mode].get() : nullptr;
    }

    // The shared callback of a look without fade, which the registry holds for ever; null
    // for other looks.
    LayerCallback* plain(const ScheduleLook& look, bool blink) const
    {
        // Only unfaded looks whose blend matches their tint, the ones setScheduleTint makes from
        // the default, are prebuilt. For example, tint 2 with blend true gives _plain[2][b]. Tint
        // 2 with blend false gives null and goes through the map.
        if (look.fade < 0.0f && look.tint >= 0 && look.tint <= 3 && look.blend == (look.tint != 0))
            return _plain[look.tint][blink ? 1 : 0].get();
        return nullptr;
    }

    // The callback for this look, or null when the node needs none.
    osg::ref_ptr<osg::Callback> callback(const ScheduleLook& look, bool blink, osg::Callback* foreign)
    {
        // With the default look and no blink, the node goes back to its foreign callback, which
        // may be null.
        if (look == ScheduleLook() && !blink)
            return foreign;
        // A prebuilt callback fits only when there is no foreign callback. A wrapper of a foreign
        // callback belongs to one node, so it is made new and never cached.
        if (!foreign)
            if (LayerCallback* shared = plain(look, blink))
                return shared;
        std::lock_guard<std::mutex> lock(_mutex);
        if (foreign)
            return make(look, blink, foreign);
        osg::ref_ptr<LayerCallback>& slot = _callbacks[keyOf(look, blink)];
        // The map keeps a reference, so a cached callback outlives the nodes that use it until
        // prune drops it.
        if (!slot) {
            prune();
            slot = make(look, blink, nullptr);
        }
        return slot;
    }

private:
    // Called with the lock held, or from the constructor.
    osg::ref_ptr<LayerCallback> make(const ScheduleLook& look, bool blink, osg::Callback* foreign)
    {
        return new LayerCallback(look, blink, scheduleSet(look), blink ? _blinkSet.get() : nullptr,
                                 foreign);
    }

    // One state set serves each (tint, blend, fade). For tints 1..3 it adds the program, turns
    // depth testing off and moves the element to bin 11 without nesting. Tinted elements therefore
    // draw after the ordinary bins and show through whatever is in front of them. A fade of 0.3
    // gives a BlendColor alpha of 0.3, so the element is weighted 0.3 against 0.7 of what lies
    // behind it.
    osg::StateSet* scheduleSet(const ScheduleLook& look)
    {
        if (look == ScheduleLook())
            return nullptr;
        osg::ref_ptr<osg::StateSet>& ss = _sets[keyOf(look, false)];
        if (ss)
            return ss.get();
        ss = new osg::StateSet;
        if (osg::Program* p = program(look.tint)) {
            ss->setAttribute(p, kOn);
            ss->setMode(GL_DEPTH_TEST, kOff);
            ss->setRenderBinDetails(kTintBin, "RenderBin");
            ss->setNestRenderBins(false);
        }
        if (look.fade >= 0.0f) {
            ss->setAttribute(_fadeFunction.get(), kOn);
            ss->setAttribute(new osg::BlendColor(osg::Vec4(1.0f, 1.0f, 1.0f, look.fade)), kOn);
        }
        if (look.blend)
            ss->setMode(GL_BLEND, kOn);
        return ss.get();
    }

    // Faded looks come and go with the alphas a page sets: drop the ones no element uses.
    void prune()
    {
        // An entry with a reference count of 1 is held only by the map, so no node uses it.
        // Callbacks are swept first: erasing them releases their schedule sets, which the second
        // loop can then drop in the same pass. Afterwards the threshold is twice the surviving
        // callbacks, with a floor of 64. For example, 100 survivors put the next sweep at 200
        // entries.
        if (_callbacks.size() < _pruneAt)
            return;
        for (auto it = _callbacks.begin(); it != _callbacks.end();)
            it = it->second->referenceCount() == 1 ? _callbacks.erase(it) : std::next(it);
        for (auto it = _sets.begin(); it != _sets.end();)
            it = it->second->referenceCount() == 1 ? _sets.erase(it) : std::next(it);
        _pruneAt = std::max<std::size_t>(64, 2 * _callbacks.size());
    }

    std::mutex _mutex;
    osg::ref_ptr<osg::Program> _programs[4];
    osg::ref_ptr<osg::BlendFunc> _fadeFunction;
    osg::ref_ptr<osg::StateSet> _blinkSet;
    osg::ref_ptr<LayerCallback> _plain[4][2];
    std::map<Key, osg::ref_ptr<LayerCallback>> _callbacks;
    std::map<Key, osg::ref_ptr<osg::StateSet>> _sets;
    std::size_t _pruneAt = 64;
};

// A function-local static is built on first use, and C++11 makes that initialisation thread-safe.
Registry& registry()
{
    static Registry r;
    return r;
}

// Only an exact LayerCallback counts. Any other callback type means the node has no layer.
const LayerCallback* layerOf(const osg::Node& node)
{
    // A type check without a cast search: a schedule step makes one per changed element.
    const osg::Callback* callback = node.getCullCallback();
    return callback && typeid(*callback) == typeid(LayerCallback)
               ? static_cast<const LayerCallback*>(callback->asNodeCallback())
               : nullptr;
}

// The callback to keep is the one the current layer wraps, or the node's own callback when it has
// no layer. Turning every layer off puts that callback back, null included.
void install(osg::Node& node, const LayerCallback* current, const ScheduleLook& look, bool blink)
{
    osg::Callback* foreign = current ? current->foreign.get() : node.getCullCallback();
    Registry& r = registry();
    if (!foreign && !(look == ScheduleLook() && !blink))
        if (LayerCallback* shared = r.plain(look, blink)) {
            node.setCullCallback(shared);
            return;
        }
    osg::ref_ptr<osg::Callback> next = r.callback(look, blink, foreign);
    // Skips the write when the node already holds this callback, for example a cached one.
    if (next.get() != node.getCullCallback())
        node.setCullCallback(next.get());
}

}  // namespace

ScheduleLook scheduleLook(const osg::Node& node)
{
    const LayerCallback* layer = layerOf(node);
    return layer ? layer->look : ScheduleLook();
}

void setScheduleLook(osg::Node& node, const ScheduleLook& look)
{
    const LayerCallback* layer = layerOf(node);
    // Returns early when the look is unchanged, or when there is no layer and the default look is
    // asked for. The blink state is carried over.
    if (layer ? layer->look == look : look == ScheduleLook())
        return;
    install(node, layer, look, layer && layer->blink);
}

void setScheduleTint(osg::Node& node, int tint)
{
    const LayerCallback* layer = layerOf(node);
    ScheduleLook look = layer ? layer->look : ScheduleLook();
    look.tint = tint;
    look.blend = tint != 0;
    // The fade is kept, so clearing the tint of a faded look still leaves a layer.
    if (layer ? layer->look == look : look == ScheduleLook())
        return;
    install(node, layer, look, layer && layer->blink);
}

bool blinking(const osg::Node& node)
{
    const LayerCallback* layer = layerOf(node);
    return layer && layer->blink;
}

void setBlink(osg::Node& node, bool on)
{
    const LayerCallback* layer = layerOf(node);
    // Returns early when the blink state already matches. Turning blink off on a node without a
    // layer does nothing.
    if ((layer && layer->blink) == on)
        return;
    install(node, layer, layer ? layer->look : ScheduleLook(), on);
}

const osg::StateSet* scheduleStateSet(const osg::Node& node)
{
    const LayerCallback* layer = layerOf(node);
    return layer ? layer->scheduleSet.get() : nullptr;
}

const osg::StateSet* blinkStateSet(const osg::Node& node)
{
    const LayerCallback* layer = layerOf(node);
    return layer ? layer->blinkSet.get() : nullptr;
}

osg::Program* tintProgram(int mode)
{
    return registry().program(mode);
}

}  // namespace elementlayers
