#include "kits/ScheduleTint.h"

#include <osg/Shader>
#include <osg/observer_ptr>

#include <algorithm>
#include <mutex>

namespace schedule {
namespace {

const char* const kTintShaders[4] = {
    nullptr,
    "void main(void) { float gray = dot(gl_Color.rgb, vec3(0.299, 0.587, 0.114)); "
    "gl_FragColor = vec4(gray, 0.0, gray, gl_Color.w); }",
    "void main(void) { float gray = dot(gl_Color.rgb, vec3(0.299, 0.587, 0.114)); "
    "gl_FragColor = vec4(0.0, gray, gray * 0.5, gl_Color.w); }",
    "void main(void) { float gray = dot(gl_Color.rgb, vec3(0.299, 0.587, 0.114)); "
    "gl_FragColor = vec4(0.0, gray * 0.5, gray, gl_Color.w); }",
};

constexpr unsigned kOn = osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE;
constexpr unsigned kOff = osg::StateAttribute::OFF | osg::StateAttribute::OVERRIDE;
// Tinted elements draw after the ordinary bins, over whatever lies in front of them.
constexpr int kTintBin = 11;
const char* const kTintBinName = "RenderBin";

struct AttrValue {
    osg::ref_ptr<osg::StateAttribute> attr;
    unsigned value = 0;
    bool operator==(const AttrValue& o) const { return attr == o.attr && value == o.value; }
};

struct ModeValue {
    bool present = false;
    unsigned value = 0;
    bool operator==(const ModeValue& o) const
    {
        return present == o.present && (!present || value == o.value);
    }
};

struct BinValue {
    int mode = osg::StateSet::INHERIT_RENDERBIN_DETAILS;
    int number = 0;
    std::string name;
    bool operator==(const BinValue& o) const
    {
        return mode == o.mode && number == o.number && name == o.name;
    }
};

AttrValue readAttr(const osg::StateSet& ss, osg::StateAttribute::Type type)
{
    const osg::StateSet::RefAttributePair* p = ss.getAttributePair(type);
    return p ? AttrValue{p->first, p->second} : AttrValue{};
}

ModeValue readMode(const osg::StateSet& ss, GLenum mode)
{
    const auto& modes = ss.getModeList();
    auto it = modes.find(mode);
    return it == modes.end() ? ModeValue{} : ModeValue{true, it->second};
}

void writeMode(osg::StateSet& ss, GLenum mode, const ModeValue& v)
{
    if (v.present)
        ss.setMode(mode, v.value);
    else
        ss.removeMode(mode);
}

void writeAttr(osg::StateSet& ss, osg::StateAttribute::Type type, const AttrValue& v)
{
    if (v.attr) {
        ss.setAttribute(v.attr.get(), v.value);
        return;
    }
    // Removing an attribute also drops the modes it uses (GL_BLEND for a blend function);
    // those belong to whoever set them, so keep them.
    const ModeValue blend = readMode(ss, GL_BLEND);
    ss.removeAttribute(type);
    writeMode(ss, GL_BLEND, blend);
}

BinValue readBin(const osg::StateSet& ss)
{
    return BinValue{ss.getRenderBinMode(), ss.getBinNumber(), ss.getBinName()};
}

void writeBin(osg::StateSet& ss, const BinValue& v)
{
    ss.setRenderBinDetails(v.number, v.name, static_cast<osg::StateSet::RenderBinMode>(v.mode));
}

// One slot of a state set that the schedule may hold: `own` is what it replaced.
template <class V>
struct Slot {
    bool held = false;
    V own;
    V ours;

    template <class Read, class Write>
    void hold(const V& want, Read read, Write write)
    {
        const V current = read();
        if (!held || !(current == ours))
            own = current;  // someone else's value: the one to give back later
        held = true;
        ours = want;
        if (!(current == want))
            write(want);
    }

    template <class Read, class Write>
    void release(Read read, Write write)
    {
        if (!held)
            return;
        if (read() == ours)
            write(own);
        held = false;
        own = V();
        ours = V();
    }
};

}  // namespace

const char* tintShaderSource(int mode)
{
    return mode >= 1 && mode <= 3 ? kTintShaders[mode] : nullptr;
}

TintStates::TintStates()
{
    for (int m = 1; m <= 3; ++m) {
        _programs[m] = new osg::Program;
        _programs[m]->setName("ScheduleTint" + std::to_string(m));
        _programs[m]->addShader(new osg::Shader(osg::Shader::FRAGMENT, kTintShaders[m]));
    }
    _fade = new osg::BlendFunc(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);
}

osg::ref_ptr<TintStates> TintStates::shared()
{
    static std::mutex mutex;
    static osg::observer_ptr<TintStates> live;
    std::lock_guard<std::mutex> lock(mutex);
    osg::ref_ptr<TintStates> states;
    if (!live.lock(states)) {
        states = new TintStates;
        live = states;
    }
    return states;
}

osg::Program* TintStates::program(int mode) const
{
    return mode >= 1 && mode <= 3 ? _programs[mode].get() : nullptr;
}

struct ElementLook::Saved {
    osg::ref_ptr<osg::StateSet> stateSet;  // the set these slots describe
    Look applied;                          // what this set shows of the schedule
    Slot<AttrValue> program, blendFunc, blendColor;
    Slot<ModeValue> blend, depthTest;
    Slot<BinValue> bin;
};

ElementLook::ElementLook() = default;
ElementLook::~ElementLook() = default;
ElementLook::ElementLook(ElementLook&&) noexcept = default;
ElementLook& ElementLook::operator=(ElementLook&&) noexcept = default;

void ElementLook::apply(osg::Node& node, const Look& want, const TintStates& states)
{
    _look = want;
    osg::StateSet* current = node.getStateSet();
    // One record per state set the element has worn: a set that someone else swapped out and
    // later puts back (a selection undone) still has its record.
    Saved* rec = nullptr;
    if (current)
        for (auto& saved : _saved)
            if (saved->stateSet == current)
                rec = saved.get();
    if (rec ? rec->applied == want : want == Look())
        return;
    if (!rec) {
        // Records of sets that nobody but this record holds any more are of no use.
        _saved.erase(std::remove_if(_saved.begin(), _saved.end(),
                                    [](const std::unique_ptr<Saved>& saved) {
                                        return saved->stateSet->referenceCount() == 1;
                                    }),
                     _saved.end());
        _saved.push_back(std::make_unique<Saved>());
        rec = _saved.back().get();
        rec->stateSet = node.getOrCreateStateSet();
    }
    rec->applied = want;
    osg::StateSet& ss = *rec->stateSet;

    auto attr = [&](Slot<AttrValue>& slot, osg::StateAttribute::Type type, osg::StateAttribute* a) {
        auto read = [&] { return readAttr(ss, type); };
        auto write = [&](const AttrValue& v) { writeAttr(ss, type, v); };
        if (a)
            slot.hold(AttrValue{a, osg::StateAttribute::OVERRIDE}, read, write);
        else
            slot.release(read, write);
    };
    auto mode = [&](Slot<ModeValue>& slot, GLenum m, bool on, unsigned value) {
        auto read = [&] { return readMode(ss, m); };
        auto write = [&](const ModeValue& v) { writeMode(ss, m, v); };
        if (on)
            slot.hold(ModeValue{true, value}, read, write);
        else
            slot.release(read, write);
    };

    // Attributes first: removing one may take modes with it, which the mode slots then settle.
    attr(rec->program, osg::StateAttribute::PROGRAM, states.program(want.tint));
    attr(rec->blendFunc, osg::StateAttribute::BLENDFUNC,
         want.fade ? states.fadeFunction() : nullptr);
    attr(rec->blendColor, osg::StateAttribute::BLENDCOLOR, want.fade.get());
    mode(rec->blend, GL_BLEND, want.blend, kOn);
    mode(rec->depthTest, GL_DEPTH_TEST, want.tint != 0, kOff);

    auto readB = [&] { return readBin(ss); };
    auto writeB = [&](const BinValue& v) { writeBin(ss, v); };
    if (want.tint != 0)
        rec->bin.hold(BinValue{osg::StateSet::USE_RENDERBIN_DETAILS, kTintBin, kTintBinName}, readB,
                         writeB);
    else
        rec->bin.release(readB, writeB);
}

}  // namespace schedule
