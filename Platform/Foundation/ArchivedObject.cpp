#include "ArchivedObject.h"

#include <utility>

namespace platform {

ArchivedObject::ArchivedObject(const platform::Value& value)
{
    switch (value.type()) {
    case Value::Type::Null:
        return;
    case Value::Type::Array: {
        Array elements;
        elements.reserve(value.asArray()->size());
        for (const Value& element : *value.asArray())
            elements.emplace_back(element);
        *this = array(std::move(elements));
        return;
    }
    case Value::Type::Dictionary: {
        Dictionary entries;
        for (const auto& [key, element] : *value.asDictionary())
            entries.emplace(key, ArchivedObject(element));
        *this = dictionary(std::move(entries));
        return;
    }
    default:
        m_kind = Kind::Value;
        m_value = value;
        return;
    }
}

ArchivedObject::ArchivedObject(std::shared_ptr<NSCoding> instance)
{
    if (!instance)
        return;
    m_kind = Kind::Instance;
    m_instance = std::move(instance);
}

ArchivedObject ArchivedObject::array(Array elements)
{
    ArchivedObject object;
    object.m_kind = Kind::Array;
    object.m_array = std::make_shared<const Array>(std::move(elements));
    return object;
}

ArchivedObject ArchivedObject::dictionary(Dictionary entries)
{
    ArchivedObject object;
    object.m_kind = Kind::Dictionary;
    object.m_dictionary = std::make_shared<const Dictionary>(std::move(entries));
    return object;
}

const platform::Value* ArchivedObject::value() const { return m_kind == Kind::Value ? &m_value : nullptr; }

const ArchivedObject::Array* ArchivedObject::array() const { return m_kind == Kind::Array ? m_array.get() : nullptr; }

const ArchivedObject::Dictionary* ArchivedObject::dictionary() const
{
    return m_kind == Kind::Dictionary ? m_dictionary.get() : nullptr;
}

const std::shared_ptr<NSCoding>& ArchivedObject::instance() const { return m_instance; }

namespace {

// Counts the values a full expansion would make, giving up (false) as soon as the count passes
// the limit or an instance turns up. Shared arrays are counted once per reference, as the
// expansion copies them once per reference; the early stop bounds the walk by the limit, however
// many times the graph shares its parts.
bool countExpansion(const ArchivedObject& object, size_t& count)
{
    if (++count > ArchivedObject::maximumExpandedNodes)
        return false;
    switch (object.kind()) {
    case ArchivedObject::Kind::Instance:
        return false;
    case ArchivedObject::Kind::Array:
        for (const ArchivedObject& element : *object.array()) {
            if (!countExpansion(element, count))
                return false;
        }
        return true;
    case ArchivedObject::Kind::Dictionary:
        for (const auto& entry : *object.dictionary()) {
            if (!countExpansion(entry.second, count))
                return false;
        }
        return true;
    default:
        return true;
    }
}

Value expand(const ArchivedObject& object)
{
    switch (object.kind()) {
    case ArchivedObject::Kind::Value:
        return *object.value();
    case ArchivedObject::Kind::Array: {
        ValueArray elements;
        elements.reserve(object.array()->size());
        for (const ArchivedObject& element : *object.array())
            elements.push_back(expand(element));
        return Value(std::move(elements));
    }
    case ArchivedObject::Kind::Dictionary: {
        ValueDictionary entries;
        for (const auto& [key, element] : *object.dictionary())
            entries.emplace(key, expand(element));
        return Value(std::move(entries));
    }
    default:
        return Value();
    }
}

} // namespace

std::optional<platform::Value> ArchivedObject::plainValue() const
{
    // Counting first keeps a hostile graph from allocating anything before it is refused.
    size_t count = 0;
    if (!countExpansion(*this, count))
        return std::nullopt;
    return expand(*this);
}

} // namespace platform
