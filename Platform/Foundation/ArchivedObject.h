#pragma once

#include "NSCoding.h"
#include "Value.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {

// One object of a keyed archive's object graph: nothing (nil), a plain value (string, number,
// data or date), an array or a string-keyed dictionary of objects, or an instance of a class that
// archives itself (NSCoding). The archiver writes it, the unarchiver hands it back.
//
// Arrays and dictionaries are shared, not copied, when an ArchivedObject is copied (an archive
// may refer to one array from many places); they are immutable once made.
class ArchivedObject {
public:
    enum class Kind { Null, Value, Array, Dictionary, Instance };
    using Array = std::vector<ArchivedObject>;
    using Dictionary = std::map<std::string, ArchivedObject>;

    ArchivedObject() = default;
    ArchivedObject(std::nullptr_t) { }
    // A property-list value; arrays and dictionaries become arrays and dictionaries of objects,
    // and a null value becomes nil.
    ArchivedObject(const platform::Value& value);
    ArchivedObject(std::shared_ptr<NSCoding> instance);
    // Any archivable class, so that a std::shared_ptr<Settings> converts in one step.
    template<typename T, typename = std::enable_if_t<std::is_base_of_v<NSCoding, T> && !std::is_same_v<NSCoding, T>>>
    ArchivedObject(std::shared_ptr<T> instance)
        : ArchivedObject(std::shared_ptr<NSCoding>(std::move(instance)))
    {
    }
    static ArchivedObject array(Array elements);
    static ArchivedObject dictionary(Dictionary entries);

    Kind kind() const { return m_kind; }
    bool isNull() const { return m_kind == Kind::Null; }

    // The plain value (string, boolean, integer, real, data or date), or nullptr for any other kind.
    const platform::Value* value() const;
    const Array* array() const;
    const Dictionary* dictionary() const;
    const std::shared_ptr<NSCoding>& instance() const;
    template<typename T>
    std::shared_ptr<T> instanceAs() const
    {
        return std::dynamic_pointer_cast<T>(m_instance);
    }

    // The object as a property-list value when it holds no instance (arrays and dictionaries
    // converted recursively, nil as a null value); nothing when it holds an instance, or when
    // expanding shared arrays and dictionaries would make more than maximumExpandedNodes values.
    std::optional<platform::Value> plainValue() const;
    static constexpr size_t maximumExpandedNodes = size_t(1) << 21;

private:
    Kind m_kind = Kind::Null;
    platform::Value m_value;
    std::shared_ptr<const Array> m_array;
    std::shared_ptr<const Dictionary> m_dictionary;
    std::shared_ptr<NSCoding> m_instance;
};

} // namespace platform
