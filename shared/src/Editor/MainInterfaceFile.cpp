/*
 * Builds the application delegate, and the objects its outlets name, from the main interface
 * property list. Each class is registered by name in a process-wide table of factories.
 * instantiate reads the "ApplicationDelegate" entry, and an ObjectMaker makes every object its
 * outlets name from the "Objects" dictionary, recursively and outlets first. The filled
 * InterfaceCoder then goes to the delegate's factory. Classes must be registered before
 * instantiation, or each lookup fails; every failure is logged and yields null.
 */
#include "MainInterfaceFile.h"

#include "AppDelegate.h"
#include "IPadMainEditorView.h"
#include "IPadTavricViewController.h"
#include "InterfaceCoder.h"
#include "NSBundle.h"
#include "NSPropertyListSerialization.h"
#include "SystemLog.h"
#include "UIToolbar.h"

#include <set>

namespace {

constexpr std::string_view logCategory = "interface";

// Factories by class name, one table for objects and one for the delegate; registering a name
// again replaces its factory.
struct Registry {
    std::map<std::string, MainInterfaceFile::ObjectFactory> objects;
    std::map<std::string, MainInterfaceFile::DelegateFactory> delegates;
};

Registry& registry()
{
    // A function-local static is made on first use, so registrations from other files' static
    // initialisers cannot run before it exists.
    static Registry shared;
    return shared;
}

// Null when the value is not a dictionary, the key is missing, or its entry is not a dictionary.
const platform::ValueDictionary* dictionaryAt(const platform::Value& value, const std::string& key)
{
    const platform::ValueDictionary* dictionary = value.asDictionary();
    if (!dictionary)
        return nullptr;
    auto found = dictionary->find(key);
    return found == dictionary->end() ? nullptr : found->second.asDictionary();
}

// An empty string when the key is missing or not a string; an empty class name then matches no
// factory and is logged.
std::string stringAt(const platform::ValueDictionary& dictionary, const std::string& key)
{
    auto found = dictionary.find(key);
    const std::string* text = found == dictionary.end() ? nullptr : found->second.asString();
    return text ? *text : std::string();
}

// Makes the named objects of the file on demand, outlets first. A name refers to one object
// however many outlets point at it; a cycle of outlets is refused.
class ObjectMaker {
public:
    explicit ObjectMaker(const platform::ValueDictionary* objects)
        : m_objects(objects)
    {
    }

    // A description without "outlets" succeeds with nothing added. The first outlet that cannot be
    // made stops the loop with false, so the caller never runs the factory on a half-filled coder.
    bool fillCoder(const platform::ValueDictionary& description, InterfaceCoder& coder)
    {
        auto outlets = description.find("outlets");
        if (outlets == description.end())
            return true;
        const platform::ValueDictionary* names = outlets->second.asDictionary();
        if (!names) {
            platform::SystemLog::error(logCategory, "the outlets of an object are not a dictionary");
            return false;
        }
        for (const auto& [outlet, target] : *names) {
            const std::string* name = target.asString();
            auto object = name ? make(*name) : nullptr;
            if (!object) {
                platform::SystemLog::error(logCategory, "the outlet \"", outlet, "\" names no object that can be made");
                return false;
            }
            coder.setObjectForKey(outlet, object);
        }
        return true;
    }

private:
    // Objects already made come back from m_made, so outlets sharing a name share one object.
    // m_making holds the names being made, so a cycle is caught: A's outlet names B and B's names
    // A, so making A inserts A, make(B) inserts B, and make(A) fails to insert again and returns
    // null. B then fails, and so does A.
    std::shared_ptr<platform::UIResponder> make(const std::string& name)
    {
        if (auto made = m_made.find(name); made != m_made.end())
            return made->second;
        // Without an "Objects" dictionary, no outlet can be made.
        if (!m_objects || !m_making.insert(name).second)
            return nullptr;
        auto found = m_objects->find(name);
        const platform::ValueDictionary* description = found == m_objects->end() ? nullptr : found->second.asDictionary();
        std::shared_ptr<platform::UIResponder> object;
        if (description) {
            const std::string className = stringAt(*description, "class");
            auto factory = registry().objects.find(className);
            InterfaceCoder coder;
            if (factory == registry().objects.end())
                platform::SystemLog::error(logCategory, "no class named \"", className, "\"");
            else if (fillCoder(*description, coder))
                object = factory->second(coder);
        }
        // The name leaves m_making whether or not it was made. Only successes are cached, so a
        // later outlet naming a failed object tries, and logs, again.
        m_making.erase(name);
        if (object)
            m_made[name] = object;
        return object;
    }

    const platform::ValueDictionary* m_objects;
    std::map<std::string, std::shared_ptr<platform::UIResponder>> m_made;
    std::set<std::string> m_making;
};

} // namespace

void MainInterfaceFile::registerClass(const std::string& name, ObjectFactory factory)
{
    registry().objects[name] = std::move(factory);
}

void MainInterfaceFile::registerDelegateClass(const std::string& name, DelegateFactory factory)
{
    registry().delegates[name] = std::move(factory);
}

void MainInterfaceFile::registerEditorClasses()
{
    registerDelegateClass("AppDelegate", [](const InterfaceCoder& coder) { return AppDelegate::initWithCoder(coder); });
    registerClass("IPadTavricViewController",
                  [](const InterfaceCoder& coder) { return IPadTavricViewController::initWithCoder(coder); });
    // The coder is ignored; the view always starts with a 1024 x 768 frame.
    registerClass("IPadMainEditorView", [](const InterfaceCoder&) {
        return IPadMainEditorView::initWithFrame(platform::CGRectMake(0, 0, 1024, 768));
    });
    registerClass("UIToolbar",
                  [](const InterfaceCoder&) { return platform::UIToolbar::init(); });
}

std::shared_ptr<AppDelegate> MainInterfaceFile::instantiate(const platform::Value& contents)
{
    const platform::ValueDictionary* delegateDescription = dictionaryAt(contents, "ApplicationDelegate");
    if (!delegateDescription) {
        platform::SystemLog::error(logCategory, "the main interface file names no application delegate");
        return nullptr;
    }
    const std::string className = stringAt(*delegateDescription, "class");
    auto factory = registry().delegates.find(className);
    if (factory == registry().delegates.end()) {
        platform::SystemLog::error(logCategory, "no application delegate class named \"", className, "\"");
        return nullptr;
    }
    // The delegate's outlets and all their outlets are made by one maker, so an object is made
    // once for the whole file.
    ObjectMaker maker(dictionaryAt(contents, "Objects"));
    InterfaceCoder coder;
    if (!maker.fillCoder(*delegateDescription, coder))
        return nullptr;
    // A factory may still return null, for instance when a required outlet is of the wrong type.
    auto delegate = factory->second(coder);
    if (!delegate)
        platform::SystemLog::error(logCategory, "the application delegate could not be made from the main interface file");
    return delegate;
}

std::shared_ptr<AppDelegate> MainInterfaceFile::instantiateFromPath(const std::string& path)
{
    platform::Error error;
    // On failure the call fills error, whose description is logged.
    auto contents = platform::NSPropertyListSerialization::propertyListWithContentsOfFile(path, &error);
    if (!contents) {
        platform::SystemLog::error(logCategory, "the main interface file cannot be read: ", error.description);
        return nullptr;
    }
    return instantiate(*contents);
}

std::shared_ptr<AppDelegate> MainInterfaceFile::instantiateFromMainBundle()
{
    auto path = platform::NSBundle::mainBundle().pathForResource("MainInterface", "plist");
    if (!path) {
        platform::SystemLog::error(logCategory, "the bundle holds no main interface file");
        return nullptr;
    }
    return instantiateFromPath(*path);
}
