/*
 * Drives a fly-through camera from input. handle turns key, button, wheel and pointer events into
 * held flags, speed and the mouse-look state. On each FRAME it first drops keys whose key-down is
 * older than the timeout, then moves and turns the eye by the held flags, scaled to the time since
 * the last frame. keyTable maps keys to flags, and a key's slot index also selects its time in
 * _keyDownTime. The mouse buttons set the same forward and back flags as w and s, plus flags of
 * their own. Those extra flags keep the key timeout away from button-held movement and let pointer
 * button masks clear a lost release.
 */
#include "kits/FPM.h"

#include "kits/KitsSettings.h"

#include <osg/Math>

#include <algorithm>
#include <cmath>

using osgGA::GUIEventAdapter;

namespace {

// The arrows turn the view by this many rotation units per reference frame.
constexpr double arrowUnits = 10.0;
// Mouse look ignores pointer offsets up to this many pixels from the window's middle.
constexpr double mouseLookDeadZone = 3.0;

// Only ASCII capitals change, so 'W' finds the 'w' slot. Arrow key codes lie outside 'A'..'Z' and
// pass through unchanged.
int lowerAscii(int key)
{
    return (key >= 'A' && key <= 'Z') ? key - 'A' + 'a' : key;
}

}  // namespace

// A rotation unit is PI/5400 radians. An arrow held for one reference frame turns 10 units, which
// is PI/540 radians or 1/3 degree.
FPM::FPM()
    : osgGA::FirstPersonManipulator(UPDATE_MODEL_SIZE | PROCESS_MOUSE_WHEEL)
    , rotateFactor(osg::PI / 5400.0)
    , step(0.2)
    , speed(1.0)
    , moveForwardHeld(false)
    , moveBackwardHeld(false)
    , moveLeftHeld(false)
    , moveRightHeld(false)
    , moveUpHeld(false)
    , moveDownHeld(false)
    , mouseLook(false)
    , pitchUpHeld(false)
    , pitchDownHeld(false)
    , yawLeftHeld(false)
    , yawRightHeld(false)
    , _heldKeyTimeout(KitsSettings::flyHeldKeyTimeout)
{
    // -1 marks a key slot as not held.
    _keyDownTime.fill(-1.0);
}

FPM::FPM(const FPM& other, const osg::CopyOp& copyop)
    : osg::Object(other, copyop)
    , osg::Callback(other, copyop)
    , osgGA::FirstPersonManipulator(other, copyop)
    , rotateFactor(other.rotateFactor)
    , step(other.step)
    , speed(other.speed)
    , moveForwardHeld(other.moveForwardHeld)
    , moveBackwardHeld(other.moveBackwardHeld)
    , moveLeftHeld(other.moveLeftHeld)
    , moveRightHeld(other.moveRightHeld)
    , moveUpHeld(other.moveUpHeld)
    , moveDownHeld(other.moveDownHeld)
    , mouseLook(other.mouseLook)
    , pitchUpHeld(other.pitchUpHeld)
    , pitchDownHeld(other.pitchDownHeld)
    , yawLeftHeld(other.yawLeftHeld)
    , yawRightHeld(other.yawRightHeld)
    , _heldKeyTimeout(other._heldKeyTimeout)
    , _lastFrameTime(other._lastFrameTime)
    , _keyDownTime(other._keyDownTime)
    , _forwardByButton(other._forwardByButton)
    , _backwardByButton(other._backwardByButton)
{
}

FPM::~FPM() = default;

// Steps are 0.1 below 1, 1 below 10 and 10 above, clamped to 0.1..100. Up tests with < and down
// with <=, so a step up and back returns to the start. For example, 1.0 goes up to 2.0 and back to
// 1.0, while 1.0 goes down to 0.9.
double FPM::wheelSpeed(double speed, bool up)
{
    if (up) {
        const double increment = speed < 1.0 ? 0.1 : speed < 10.0 ? 1.0 : 10.0;
        return std::min(speed + increment, 100.0);
    }
    const double decrement = speed <= 1.0 ? 0.1 : speed <= 10.0 ? 1.0 : 10.0;
    return std::max(speed - decrement, 0.1);
}

// The order of this table fixes each key's index into _keyDownTime.
const std::array<FPM::HeldKey, 10> FPM::keyTable = {{
    {'w', &FPM::moveForwardHeld},
    {'s', &FPM::moveBackwardHeld},
    {'a', &FPM::moveLeftHeld},
    {'d', &FPM::moveRightHeld},
    {'z', &FPM::moveUpHeld},
    {'c', &FPM::moveDownHeld},
    {GUIEventAdapter::KEY_Up, &FPM::pitchUpHeld},
    {GUIEventAdapter::KEY_Down, &FPM::pitchDownHeld},
    {GUIEventAdapter::KEY_Left, &FPM::yawLeftHeld},
    {GUIEventAdapter::KEY_Right, &FPM::yawRightHeld},
}};

int FPM::keySlot(int key)
{
    key = lowerAscii(key);
    for (std::size_t slot = 0; slot < keyTable.size(); ++slot)
        if (keyTable[slot].key == key)
            return int(slot);
    return -1;
}

// Speed and mouse look are kept; only held movement and turning are cleared.
void FPM::releaseAll()
{
    moveForwardHeld = moveBackwardHeld = moveLeftHeld = moveRightHeld = false;
    moveUpHeld = moveDownHeld = false;
    pitchUpHeld = pitchDownHeld = yawLeftHeld = yawRightHeld = false;
    _keyDownTime.fill(-1.0);
    _forwardByButton = _backwardByButton = false;
}

// Resetting _lastFrameTime makes the first frame count as one reference frame instead of the whole
// time the manipulator was inactive.
void FPM::init(const GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa)
{
    releaseAll();
    _lastFrameTime = -1.0;
    osgGA::FirstPersonManipulator::init(ea, aa);
}

// A slot expires once more than the timeout has passed since its last key-down, which auto-repeat
// refreshes in handle. The w or s flag survives when its button holds it, since buttons set the
// same flags without key-down times.
void FPM::expireHeldKeys(double time)
{
    if (_heldKeyTimeout <= 0.0)
        return;
    for (std::size_t slot = 0; slot < keyTable.size(); ++slot) {
        double& downTime = _keyDownTime[slot];
        if (downTime < 0.0 || time - downTime <= _heldKeyTimeout)
            continue;
        downTime = -1.0;
        bool FPM::*flag = keyTable[slot].flag;
        const bool byButton = (flag == &FPM::moveForwardHeld && _forwardByButton) ||
                              (flag == &FPM::moveBackwardHeld && _backwardByButton);
        if (!byButton)
            this->*flag = false;
    }
}

// The left button holds backward and the right button holds forward.
void FPM::forgetLostButtons(const GUIEventAdapter& ea)
{
    // Every pointer event carries the buttons down now: a release the window never
    // delivered shows up as a button that is held here but no longer down.
    const unsigned int mask = ea.getButtonMask();
    if (_backwardByButton && !(mask & GUIEventAdapter::LEFT_MOUSE_BUTTON)) {
        _backwardByButton = false;
        moveBackwardHeld = false;
    }
    if (_forwardByButton && !(mask & GUIEventAdapter::RIGHT_MOUSE_BUTTON)) {
        _forwardByButton = false;
        moveForwardHeld = false;
    }
}

void FPM::applyHeldInputs(double time)
{
    const double rate = KitsSettings::flyReferenceRate;
    // The first frame assumes one reference frame. Clamping to [0, flyMaxFrameTime] keeps a stall
    // or a clock going backwards from moving the eye by a large or negative step.
    double elapsed = _lastFrameTime < 0.0 ? 1.0 / rate : time - _lastFrameTime;
    elapsed = osg::clampBetween(elapsed, 0.0, KitsSettings::flyMaxFrameTime);
    _lastFrameTime = time;
    const double frames = elapsed * rate;
    if (frames <= 0.0)
        return;

    // At rate 60, a 1/30 s frame gives frames = 2. At speed 1 that is d = 1 * 0.2 * 2 = 0.4.
    const double d = speed * step * frames;
    if (moveForwardHeld) moveForward(d);
    if (moveBackwardHeld) moveForward(-d);
    if (moveLeftHeld) moveRight(-d);
    if (moveRightHeld) moveRight(d);
    if (moveUpHeld) moveUp(d);
    if (moveDownHeld) moveUp(-d);

    // Unlike the move pairs, which cancel, opposite arrows do not cancel: the later test wins, so
    // pitch down beats pitch up and yaw right beats yaw left.
    double pitch = 0.0;
    if (pitchUpHeld) pitch = arrowUnits;
    if (pitchDownHeld) pitch = -arrowUnits;
    double yaw = 0.0;
    if (yawLeftHeld) yaw = -arrowUnits;
    if (yawRightHeld) yaw = arrowUnits;
    if (yaw != 0.0 || pitch != 0.0)
        rotateView(yaw * frames, pitch * frames);
}

// Turns _rotation about the up vector of the coordinate frame at the eye.
void FPM::rotateView(double yawUnits, double pitchUnits)
{
    rotateYawPitch(_rotation, yawUnits * rotateFactor, pitchUnits * rotateFactor,
                   getUpVector(getCoordinateFrame(_eye)));
}

bool FPM::handle(const GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa)
{
    // Keys expire before movement, so a stale key moves nothing in this frame.
    if (ea.getEventType() == GUIEventAdapter::FRAME) {
        expireHeldKeys(ea.getTime());
        applyHeldInputs(ea.getTime());
    }

    switch (ea.getEventType()) {
    case GUIEventAdapter::PUSH:
        // A release that was never delivered is cleared before this press is recorded.
        forgetLostButtons(ea);
        if (ea.getButton() == GUIEventAdapter::LEFT_MOUSE_BUTTON)
            moveBackwardHeld = _backwardByButton = true;
        else if (ea.getButton() == GUIEventAdapter::MIDDLE_MOUSE_BUTTON)
            speed = 1.0;
        else if (ea.getButton() == GUIEventAdapter::RIGHT_MOUSE_BUTTON)
            moveForwardHeld = _forwardByButton = true;
        break;
    case GUIEventAdapter::RELEASE:
        if (ea.getButton() == GUIEventAdapter::LEFT_MOUSE_BUTTON)
            moveBackwardHeld = _backwardByButton = false;
        else if (ea.getButton() == GUIEventAdapter::RIGHT_MOUSE_BUTTON)
            moveForwardHeld = _forwardByButton = false;
        // Runs after the release, so the other button is checked too.
        forgetLostButtons(ea);
        break;
    case GUIEventAdapter::DRAG:
    case GUIEventAdapter::MOVE:
        forgetLostButtons(ea);
        if (mouseLook) {
            // Offsets are measured from the window's centre. After each turn the pointer is
            // recentred, so the next offset holds only the new movement. A pointer within 3 pixels
            // of the centre on both axes turns nothing.
            const double dx = ea.getX() - (ea.getXmin() + ea.getXmax()) * 0.5;
            const double dy = ea.getY() - (ea.getYmin() + ea.getYmax()) * 0.5;
            if (std::abs(dx) > mouseLookDeadZone || std::abs(dy) > mouseLookDeadZone) {
                rotateView(dx, dy);
                centerMousePointer(ea, aa);
            }
        }
        break;
    case GUIEventAdapter::KEYDOWN:
        if (int slot = keySlot(ea.getKey()); slot >= 0) {
            this->*keyTable[slot].flag = true;
            _keyDownTime[slot] = ea.getTime();
        }
        break;
    case GUIEventAdapter::KEYUP:
        if (int slot = keySlot(ea.getKey()); slot >= 0) {
            this->*keyTable[slot].flag = false;
            _keyDownTime[slot] = -1.0;
        } else if (ea.getKey() == GUIEventAdapter::KEY_Space) {
            // Toggles on key release. Turning mouse look on recentres the pointer, so the first
            // offset does not jerk the view.
            mouseLook = !mouseLook;
            if (mouseLook)
                centerMousePointer(ea, aa);
        }
        break;
    case GUIEventAdapter::SCROLL:
        if (ea.getScrollingMotion() == GUIEventAdapter::SCROLL_UP)
            speed = wheelSpeed(speed, true);
        else if (ea.getScrollingMotion() == GUIEventAdapter::SCROLL_DOWN)
            speed = wheelSpeed(speed, false);
        break;
    default:
        break;
    }
    return false;
}
