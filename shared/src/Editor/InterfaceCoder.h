#pragma once

#include "UIResponder.h"

#include <map>
#include <memory>
#include <string>

// What an object made from the main interface file is given to initialise itself with: the
// objects connected to its outlets, by outlet name.
class InterfaceCoder {
public:
    void setObjectForKey(std::string key, std::shared_ptr<platform::UIResponder> object)
    {
        m_objects[std::move(key)] = std::move(object);
    }
    // The outlet's object when it is there and of the type asked for, else null.
    template<class T>
    std::shared_ptr<T> decodeObjectForKey(const std::string& key) const
    {
        auto found = m_objects.find(key);
        return found == m_objects.end() ? nullptr : std::dynamic_pointer_cast<T>(found->second);
    }

private:
    std::map<std::string, std::shared_ptr<platform::UIResponder>> m_objects;
};
