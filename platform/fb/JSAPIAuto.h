#pragma once

#include "fb/variant.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace FB {

class BrowserHost;
using BrowserHostPtr = std::shared_ptr<BrowserHost>;

using CallMethodFunctor = std::function<variant(const VariantList&)>;
using GetPropFunctor = std::function<variant()>;
using SetPropFunctor = std::function<void(const variant&)>;

struct PropertyFunctors {
    GetPropFunctor get;
    SetPropFunctor set;  // empty: the property is read-only
};

// A script object: methods and properties registered by name, called by the page on the
// browser's main thread, and events fired by name from any thread.
class JSAPIAuto : public std::enable_shared_from_this<JSAPIAuto> {
public:
    explicit JSAPIAuto(const std::string& description = "<JSAPI-Auto Javascript Object>");
    virtual ~JSAPIAuto();
    JSAPIAuto(const JSAPIAuto&) = delete;
    JSAPIAuto& operator=(const JSAPIAuto&) = delete;

    void registerMethod(const std::string& name, CallMethodFunctor method);
    void registerProperty(const std::string& name, PropertyFunctors property);

    bool HasMethod(const std::string& name) const;
    bool HasProperty(const std::string& name) const;
    // Methods in the order of registration (the built-in "toString" last), then properties.
    std::vector<std::string> getMethodNames() const;
    std::vector<std::string> getPropertyNames() const;

    // The page's calls. Unknown members, read-only properties and the methods' own failures
    // raise script_error.
    variant Invoke(const std::string& name, const VariantList& args);
    variant GetProperty(const std::string& name);
    void SetProperty(const std::string& name, const variant& value);

    const std::string& ToString() const { return m_description; }

    // The browser's receiver of this object's events ("onecho" and the like).
    using EventSink = std::function<void(const std::string& name, const VariantList& args)>;
    void attachEventSink(const BrowserHostPtr& host, EventSink sink);
    void detachEventSink();

    // Fires an event from any thread. The page receives it on the browser's main thread: at once
    // when fired there, otherwise through the host's main-thread queue.
    void FireEvent(const std::string& name, const VariantList& args);

private:
    void deliverEvent(const std::string& name, const VariantList& args);

    std::string m_description;
    std::vector<std::string> m_methodOrder;
    std::vector<std::string> m_propertyOrder;
    std::map<std::string, CallMethodFunctor> m_methods;
    std::map<std::string, PropertyFunctors> m_properties;

    mutable std::mutex m_sinkMutex;
    std::weak_ptr<BrowserHost> m_sinkHost;
    EventSink m_sink;
};

using JSAPIPtr = std::shared_ptr<JSAPIAuto>;
using JSAPIWeakPtr = std::weak_ptr<JSAPIAuto>;

}  // namespace FB
