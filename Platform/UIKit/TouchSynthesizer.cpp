/*
 * Turns scripted or host input into UITouch objects and one UIEvent per send call, which it hands
 * to the window. The touches that are down live in m_touches, keyed by the caller's identifier,
 * and m_order keeps the order in which they began. Both persist between calls and are pruned at
 * the end of each send once a touch ends or is cancelled. The single-touch and all-touches
 * shortcuts only build Input lists for send. send validates them, marks the other touches
 * stationary, updates or creates the named touches with their coalesced and predicted snapshots,
 * and counts taps against m_lastTap.
 */
#include "TouchSynthesizer.h"

#include "Clock.h"
#include "SystemLog.h"
#include "UIEvent.h"
#include "UIKitMainThread.h"
#include "UITapGestureRecognizer.h"
#include "UIWindow.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

namespace platform {

namespace {

constexpr std::string_view logCategory = "UIKit";

// Rejects NaN and both infinities in either coordinate.
bool finite(CGPoint p) { return std::isfinite(p.x) && std::isfinite(p.y); }

} // namespace

TouchSynthesizer::TouchSynthesizer(const std::shared_ptr<UIWindow>& window)
    : m_window(window)
{
    // Only the stylus gets a force range by default; every other type reads 0 from maximumForce
    // until it is set, so its forces clamp to 0.
    m_maximumForce[UITouchType::Pencil] = pencilMaximumPossibleForce;
}

TouchSynthesizer::~TouchSynthesizer() = default;

void TouchSynthesizer::setMaximumPossibleForce(UITouchType type, CGFloat maximum)
{
    // Keeps every stored maximum at 0 or above, which the std::clamp calls rely on, since they use
    // 0 as the lower bound.
    m_maximumForce[type] = std::isfinite(maximum) && maximum > 0 ? maximum : 0;
}

CGFloat TouchSynthesizer::maximumForce(UITouchType type) const
{
    auto found = m_maximumForce.find(type);
    // A type that was never set has no force: 0.
    return found == m_maximumForce.end() ? 0 : found->second;
}

bool TouchSynthesizer::valid(const Sample& sample)
{
    // A sample passes only if every number it carries is finite; optional fields are checked only
    // when present, so an unset timestamp or tilt never fails it.
    return finite(sample.location) && std::isfinite(sample.force) && (!sample.preciseLocation || finite(*sample.preciseLocation))
        && (!sample.timestamp || std::isfinite(*sample.timestamp))
        && (!sample.altitudeAngle || std::isfinite(*sample.altitudeAngle))
        && (!sample.azimuthAngle || std::isfinite(*sample.azimuthAngle));
}

void TouchSynthesizer::setTilt(UITouch& touch, const Sample& sample)
{
    // Only a stylus leans; a finger is upright whatever the input said.
    const bool stylus = touch.m_type == UITouchType::Pencil;
    // Altitude is held between lying flat (0) and upright (π/2), so a stylus value of 2.0 becomes
    // π/2.
    touch.m_altitudeAngle = stylus && sample.altitudeAngle
        ? std::clamp(*sample.altitudeAngle, CGFloat(0), CGFloat(M_PI / 2))
        : CGFloat(M_PI / 2);
    // Azimuth is passed through as given, with no clamping or wrapping.
    touch.m_azimuthAngle = stylus && sample.azimuthAngle ? *sample.azimuthAngle : 0;
}

std::shared_ptr<UITouch> TouchSynthesizer::touch(int identifier) const
{
    auto found = m_touches.find(identifier);
    return found == m_touches.end() ? nullptr : found->second;
}

std::shared_ptr<UITouch> TouchSynthesizer::makeSnapshot(const UITouch& touch, const Sample& sample, CGPoint previous,
                                                        CGPoint precisePrevious, double time,
                                                        UITouchPhase phase) const
{
    // Starts from touch.snapshot() and then sets each field that varies per sample; force is
    // clamped with the live touch's maximum.
    auto snapshot = touch.snapshot();
    snapshot->m_location = sample.location;
    snapshot->m_preciseLocation = sample.preciseLocation.value_or(sample.location);
    snapshot->m_previousLocation = previous;
    snapshot->m_precisePreviousLocation = precisePrevious;
    snapshot->m_force = std::clamp(sample.force, CGFloat(0), touch.m_maximumPossibleForce);
    setTilt(*snapshot, sample);
    snapshot->m_timestamp = time;
    snapshot->m_phase = phase;
    return snapshot;
}

std::shared_ptr<UIEvent> TouchSynthesizer::send(const std::vector<Input>& inputs)
{
    UIKIT_ASSERT_MAIN_THREAD();
    // The window is held weakly; once it is gone, nothing is sent and no touch state changes.
    auto window = m_window.lock();
    if (!window) {
        SystemLog::error(logCategory, "touch input: the window is gone");
        return nullptr;
    }
    // This is the event's own timestamp, and the time given to any current sample that has none.
    const double now = Clock::current()->uptime();

    std::vector<const Input*> accepted;
    // An identifier is marked seen before its samples are checked, so a second Input with that
    // identifier is refused even when the first was refused too.
    std::set<int> seen;
    for (const auto& input : inputs) {
        const std::string id = std::to_string(input.identifier);
        if (!seen.insert(input.identifier).second) {
            SystemLog::error(logCategory, "touch input: touch ", id, " twice in one event");
            continue;
        }
        // One non-finite number in the current, coalesced or predicted samples drops the whole
        // Input.
        bool samplesValid = valid(input.sample) && std::all_of(input.coalesced.begin(), input.coalesced.end(), valid)
            && std::all_of(input.predicted.begin(), input.predicted.end(), valid);
        if (!samplesValid) {
            SystemLog::error(logCategory, "touch input: touch ", id, " has a location, force or time that is not a number");
            continue;
        }
        bool down = m_touches.contains(input.identifier);
        if (input.phase == UITouchPhase::Began && down) {
            SystemLog::error(logCategory, "touch input: touch ", id, " is already down");
            continue;
        }
        // Stationary is never accepted as input, and Moved, Ended or Cancelled need the touch to
        // be down already.
        if (input.phase == UITouchPhase::Stationary || (input.phase != UITouchPhase::Began && !down)) {
            SystemLog::error(logCategory, "touch input: touch ", id, " is not down");
            continue;
        }
        accepted.push_back(&input);
    }
    // With nothing valid, no touch state changes and no event is sent.
    if (accepted.empty())
        return nullptr;

    // Touches not named stand still in this event.
    for (auto& [identifier, touch] : m_touches) {
        // Every touch that is down is reset before the accepted inputs run, so a touch named later
        // overwrites this; touches created below are added after this loop.
        touch->m_phase = UITouchPhase::Stationary;
        touch->m_previousLocation = touch->m_location;
        touch->m_precisePreviousLocation = touch->m_preciseLocation;
    }

    // These are the per-touch lists attached to the event once it exists; a touch that began has
    // empty lists and gets none.
    struct Samples {
        std::shared_ptr<UITouch> touch;
        UITouchSet coalesced;
        UITouchSet predicted;
    };
    std::vector<Samples> samples;
    for (const Input* input : accepted) {
        const Sample& current = input->sample;
        const double time = current.timestamp.value_or(now);
        if (input->phase == UITouchPhase::Began) {
            std::shared_ptr<UITouch> touch(new UITouch);
            touch->m_type = input->type;
            touch->m_maximumPossibleForce = maximumForce(input->type);
            // A new touch's previous location is its own location.
            touch->m_location = touch->m_previousLocation = current.location;
            touch->m_preciseLocation = touch->m_precisePreviousLocation = current.preciseLocation.value_or(current.location);
            touch->m_force = std::clamp(current.force, CGFloat(0), touch->m_maximumPossibleForce);
            setTilt(*touch, current);
            touch->m_timestamp = time;
            touch->m_phase = UITouchPhase::Began;
            touch->m_window = window->weak_from_this();
            // A tap soon after and near the last one counts on from it.
            touch->m_tapCount = 1;
            // The new touch's time is compared with the time the last tap lifted, and its location
            // with where it lifted. A touch within both limits counts one more than that tap, so a
            // third quick tap on the same spot gets 3.
            if (m_lastTap && time - m_lastTap->time <= UITapGestureRecognizer::maximumIntervalBetweenSuccessiveTaps
                && std::hypot(current.location.x - m_lastTap->location.x, current.location.y - m_lastTap->location.y)
                    <= UITapGestureRecognizer::maximumTapSeparation)
                touch->m_tapCount = m_lastTap->count + 1;
            m_touches[input->identifier] = touch;
            m_order.push_back(input->identifier);
            samples.push_back({ touch, {}, {} });
            continue;
        }

        // The touch is known to be down here, so this lookup finds the existing entry.
        auto& touch = m_touches[input->identifier];
        const CGPoint previous = touch->m_location;
        const CGPoint precisePrevious = touch->m_preciseLocation;
        const double lastTime = touch->m_timestamp;

        // The samples since the last event: each one's previous location is the one before it,
        // the first's where the last event left the touch.
        Samples entry { touch, {}, {} };
        // The current sample goes last, so the coalesced list ends at the same location and phase
        // as the event's touch.
        std::vector<Sample> path = input->coalesced;
        path.push_back(current);
        CGPoint chain = previous;
        CGPoint preciseChain = precisePrevious;
        for (size_t i = 0; i < path.size(); ++i) {
            const bool last = i + 1 == path.size();
            // A coalesced sample without a timestamp is spread evenly from the touch's last time
            // to this one. With last time 1.0, time 1.3 and two coalesced samples (path size 3),
            // they get 1.1 and 1.2, and the current sample gets 1.3.
            double t = last ? time
                            : path[i].timestamp.value_or(lastTime + (time - lastTime) * static_cast<double>(i + 1)
                                                             / static_cast<double>(path.size()));
            // All but the last snapshot are Moved; the last takes the input's phase, such as
            // Ended.
            auto snapshot = makeSnapshot(*touch, path[i], chain, preciseChain, t,
                                         last ? input->phase : UITouchPhase::Moved);
            chain = snapshot->m_location;
            preciseChain = snapshot->m_preciseLocation;
            entry.coalesced.push_back(snapshot);
        }

        // The live touch changes only after the snapshots, which took their previous locations
        // from the chain rather than from it.
        touch->m_location = current.location;
        touch->m_preciseLocation = current.preciseLocation.value_or(current.location);
        touch->m_previousLocation = previous;
        touch->m_precisePreviousLocation = precisePrevious;
        touch->m_force = std::clamp(current.force, CGFloat(0), touch->m_maximumPossibleForce);
        setTilt(*touch, current);
        touch->m_timestamp = time;
        touch->m_phase = input->phase;

        chain = touch->m_location;
        preciseChain = touch->m_preciseLocation;
        // Predicted samples chain on from the new location. Without timestamps they fall a
        // sixtieth of a second apart, so with time 2.0 the first two are at about 2.0167 and
        // 2.0333.
        for (size_t i = 0; i < input->predicted.size(); ++i) {
            const auto& p = input->predicted[i];
            double t = p.timestamp.value_or(time + static_cast<double>(i + 1) / 60.0);
            auto snapshot = makeSnapshot(*touch, p, chain, preciseChain, t, UITouchPhase::Moved);
            chain = snapshot->m_location;
            preciseChain = snapshot->m_preciseLocation;
            entry.predicted.push_back(snapshot);
        }
        // Only an Ended touch is remembered for tap counting; a cancelled touch leaves the last
        // tap as it was.
        if (input->phase == UITouchPhase::Ended)
            m_lastTap = LastTap { time, touch->m_location, touch->m_tapCount };
        samples.push_back(std::move(entry));
    }

    UITouchSet touches;
    // The event lists every touch in begin order, including those that just ended or were
    // cancelled.
    for (int identifier : m_order)
        touches.push_back(m_touches[identifier]);
    // Stamped with now, not with any sample's timestamp.
    auto event = UIEvent::initWithTouches_timestamp(touches, now);
    for (auto& entry : samples) {
        if (!entry.coalesced.empty())
            event->setCoalescedTouches_forTouch(std::move(entry.coalesced), entry.touch);
        if (!entry.predicted.empty())
            event->setPredictedTouches_forTouch(std::move(entry.predicted), entry.touch);
    }

    // Lifted touches free their identifiers before the event goes out, so that a handler may
    // put a finger down again.
    for (auto it = m_order.begin(); it != m_order.end();) {
        // The event built above still lists the erased touches; only this synthesizer's maps
        // forget them.
        auto& touch = m_touches[*it];
        if (touch->m_phase == UITouchPhase::Ended || touch->m_phase == UITouchPhase::Cancelled) {
            m_touches.erase(*it);
            it = m_order.erase(it);
        } else {
            ++it;
        }
    }

    window->sendEvent(event);
    return event;
}

std::shared_ptr<UIEvent> TouchSynthesizer::down(int identifier, CGPoint location, UITouchType type, CGFloat force)
{
    Input input;
    input.identifier = identifier;
    input.phase = UITouchPhase::Began;
    input.sample.location = location;
    input.sample.force = force;
    input.type = type;
    return send({ input });
}

std::shared_ptr<UIEvent> TouchSynthesizer::move(int identifier, CGPoint location, CGFloat force)
{
    Input input;
    input.identifier = identifier;
    input.phase = UITouchPhase::Moved;
    input.sample.location = location;
    input.sample.force = force;
    return send({ input });
}

std::shared_ptr<UIEvent> TouchSynthesizer::up(int identifier)
{
    Input input;
    input.identifier = identifier;
    input.phase = UITouchPhase::Ended;
    // For a touch that is not down, the sample stays at its defaults and send refuses it as not
    // down.
    if (auto t = touch(identifier)) {
        input.sample.location = t->m_location;
        input.sample.preciseLocation = t->m_preciseLocation;
        // The touch lifts at its last location with no force.
        input.sample.force = 0;
    }
    return send({ input });
}

std::shared_ptr<UIEvent> TouchSynthesizer::cancel(int identifier)
{
    Input input;
    input.identifier = identifier;
    input.phase = UITouchPhase::Cancelled;
    // The cancelled touch reports where it last was, with the sample's default force of 0.
    if (auto t = touch(identifier)) {
        input.sample.location = t->m_location;
        input.sample.preciseLocation = t->m_preciseLocation;
    }
    return send({ input });
}

std::shared_ptr<UIEvent> TouchSynthesizer::downAll(const std::vector<CGPoint>& locations)
{
    std::vector<Input> inputs;
    for (size_t i = 0; i < locations.size(); ++i) {
        Input input;
        // Identifiers are the list indexes. Any of 0 to n-1 that is still down is refused, while
        // the other entries are still sent.
        input.identifier = static_cast<int>(i);
        input.phase = UITouchPhase::Began;
        input.sample.location = locations[i];
        inputs.push_back(input);
    }
    return send(inputs);
}

std::shared_ptr<UIEvent> TouchSynthesizer::moveAll(const std::vector<std::pair<int, CGPoint>>& moves)
{
    std::vector<Input> inputs;
    for (const auto& [identifier, location] : moves) {
        Input input;
        input.identifier = identifier;
        input.phase = UITouchPhase::Moved;
        input.sample.location = location;
        inputs.push_back(input);
    }
    return send(inputs);
}

std::shared_ptr<UIEvent> TouchSynthesizer::upAll()
{
    std::vector<Input> inputs;
    // The list is built from m_order before send changes it, with every touch ending at its
    // current location; with none down, send returns null.
    for (int identifier : m_order) {
        Input input;
        input.identifier = identifier;
        input.phase = UITouchPhase::Ended;
        input.sample.location = m_touches[identifier]->m_location;
        input.sample.preciseLocation = m_touches[identifier]->m_preciseLocation;
        inputs.push_back(input);
    }
    return send(inputs);
}

std::shared_ptr<UIEvent> TouchSynthesizer::cancelAll()
{
    std::vector<Input> inputs;
    // Each touch that is down is cancelled at its current location; with none down, send returns
    // null.
    for (int identifier : m_order) {
        Input input;
        input.identifier = identifier;
        input.phase = UITouchPhase::Cancelled;
        input.sample.location = m_touches[identifier]->m_location;
        input.sample.preciseLocation = m_touches[identifier]->m_preciseLocation;
        inputs.push_back(input);
    }
    return send(inputs);
}

} // namespace platform
