#pragma once

#include "EditorForward.h"
#include "Value.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace platform {
class UIResponder;
}

// The main interface file: a property list among the bundle's resources that names the
// application delegate and the objects it is connected to, each by class name with its outlets:
//
//   ApplicationDelegate = { class = AppDelegate; outlets = { mainViewController = editorScreen } }
//   Objects = { editorScreen = { class = IPadTavricViewController; outlets = { glView = canvas } };
//               canvas = { class = IPadMainEditorView } }
//
// Classes are made by name through a small registry: each registered class makes itself from an
// InterfaceCoder holding its outlets' objects, which are made first. Main thread only.
class MainInterfaceFile {
public:
    using ObjectFactory = std::function<std::shared_ptr<platform::UIResponder>(const InterfaceCoder&)>;
    using DelegateFactory = std::function<std::shared_ptr<AppDelegate>(const InterfaceCoder&)>;

    static void registerClass(const std::string& name, ObjectFactory factory);
    static void registerDelegateClass(const std::string& name, DelegateFactory factory);
    // The classes of the editor screens and the platform views the file may name.
    static void registerEditorClasses();

    // The application delegate with its outlets connected; null (logged) when the file cannot be
    // read or names a class, an object or an outlet that does not fit.
    static std::shared_ptr<AppDelegate> instantiateFromPath(const std::string& path);
    static std::shared_ptr<AppDelegate> instantiate(const platform::Value& contents);
    // "MainInterface.plist" among the main bundle's resources.
    static std::shared_ptr<AppDelegate> instantiateFromMainBundle();
};
