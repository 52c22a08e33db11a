/*
 * Implements the script object's dispatch by name and its event delivery. Methods and properties
 * live in maps for lookup and in vectors that keep their first-registration order for listing. A
 * built-in toString returns the description unless a method of that name is registered. Events go
 * to a sink attached with a weakly held host. Fired on the main thread they are delivered at once;
 * otherwise they are queued on the host in a job that holds this object only weakly.
 */
#include "fb/JSAPIAuto.h"

#include "fb/BrowserHost.h"

namespace FB {

namespace {
const char* const kToString = "toString";
}

JSAPIAuto::JSAPIAuto(const std::string& description) : m_description(description) {}

JSAPIAuto::~JSAPIAuto() = default;

void JSAPIAuto::registerMethod(const std::string& name, CallMethodFunctor method)
{
    // For a duplicate name the map entry is replaced, and the name keeps its first position in the
    // order vector.
    if (!m_methods.count(name))
        m_methodOrder.push_back(name);
    m_methods[name] = std::move(method);
}

void JSAPIAuto::registerProperty(const std::string& name, PropertyFunctors property)
{
    if (!m_properties.count(name))
        m_propertyOrder.push_back(name);
    m_properties[name] = std::move(property);
}

bool JSAPIAuto::HasMethod(const std::string& name) const
{
    // toString is always reported as a method, registered or not.
    return m_methods.count(name) > 0 || name == kToString;
}

bool JSAPIAuto::HasProperty(const std::string& name) const
{
    return m_properties.count(name) > 0;
}

std::vector<std::string> JSAPIAuto::getMethodNames() const
{
    std::vector<std::string> names = m_methodOrder;
    // A registered toString already sits in m_methodOrder at its registration place, so it is
    // appended only when it is the built-in one.
    if (!m_methods.count(kToString))
        names.push_back(kToString);
    return names;
}

std::vector<std::string> JSAPIAuto::getPropertyNames() const
{
    return m_propertyOrder;
}

variant JSAPIAuto::Invoke(const std::string& name, const VariantList& args)
{
    auto it = m_methods.find(name);
    // A registered method shadows the built-in toString.
    if (it != m_methods.end())
        return it->second(args);
    if (name == kToString)
        return m_description;
    throw script_error("Method not found: " + name);
}

variant JSAPIAuto::GetProperty(const std::string& name)
{
    auto it = m_properties.find(name);
    if (it == m_properties.end())
        throw script_error("No such property: " + name);
    return it->second.get();
}

void JSAPIAuto::SetProperty(const std::string& name, const variant& value)
{
    auto it = m_properties.find(name);
    if (it == m_properties.end())
        throw script_error("No such property: " + name);
    // An empty setter, such as make_property gives for a getter-only property, makes the property
    // read-only.
    if (!it->second.set)
        throw script_error("Property " + name + " is read-only");
    it->second.set(value);
}

void JSAPIAuto::attachEventSink(const BrowserHostPtr& host, EventSink sink)
{
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    m_sinkHost = host;
    m_sink = std::move(sink);
}

void JSAPIAuto::detachEventSink()
{
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    m_sinkHost.reset();
    m_sink = nullptr;
}

void JSAPIAuto::FireEvent(const std::string& name, const VariantList& args)
{
    BrowserHostPtr host;
    {
        std::lock_guard<std::mutex> lock(m_sinkMutex);
        // Locking copies the host out, so it stays alive for the rest of this call even if the
        // sink is detached meanwhile.
        host = m_sinkHost.lock();
    }
    // With no sink attached, or the host gone, the event is silently dropped.
    if (!host)
        return;
    if (host->isMainThread()) {
        deliverEvent(name, args);
        return;
    }
    // The object may be gone, or its sink detached, by the time the main thread gets to it.
    JSAPIWeakPtr weak = weak_from_this();
    // Once the host is shut down the job is refused and the event is lost.
    host->ScheduleOnMainThread([weak, name, args] {
        if (JSAPIPtr self = weak.lock())
            self->deliverEvent(name, args);
    });
}

void JSAPIAuto::deliverEvent(const std::string& name, const VariantList& args)
{
    EventSink sink;
    {
        std::lock_guard<std::mutex> lock(m_sinkMutex);
        // Copying the sink lets it run without the lock, so the sink may detach or reattach
        // without deadlock. If it was detached before a queued delivery, nothing is delivered.
        sink = m_sink;
    }
    if (sink)
        sink(name, args);
}

}  // namespace FB
