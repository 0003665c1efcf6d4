#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

class Value;
using ValueArray = std::vector<Value>;
using ValueDictionary = std::map<std::string, Value>;
using Data = std::vector<uint8_t>;

// A point in time as seconds since the platform's reference date, 1 January 2001 00:00:00 UTC.
struct Date {
    double secondsSinceReferenceDate = 0;
    static constexpr double referenceDateUnixTime = 978307200.0;

    static Date fromUnixTime(double seconds) { return Date { seconds - referenceDateUnixTime }; }
    double unixTime() const { return secondsSinceReferenceDate + referenceDateUnixTime; }
    auto operator<=>(const Date&) const = default;
};

// The property-list value: null, boolean, integer, real, string, data, date, array or dictionary.
// User defaults, server settings and every dictionary that crosses a file or the network are
// held in it. Copies are deep; arrays and dictionaries compare by content.
class Value {
public:
    enum class Type { Null, Boolean, Integer, Real, String, Data, Date, Array, Dictionary };

    Value() = default;
    Value(std::nullptr_t) { }
    Value(bool b) : m_storage(b) { }
    Value(int i) : m_storage(int64_t(i)) { }
    Value(unsigned i) : m_storage(int64_t(i)) { }
    Value(long i) : m_storage(int64_t(i)) { }
    Value(long long i) : m_storage(int64_t(i)) { }
    Value(unsigned long i) : m_storage(int64_t(i)) { }
    Value(unsigned long long i) : m_storage(int64_t(i)) { }
    Value(double d) : m_storage(d) { }
    Value(float f) : m_storage(double(f)) { }
    Value(const char* s) : m_storage(std::string(s)) { }
    Value(std::string s) : m_storage(std::move(s)) { }
    Value(std::string_view s) : m_storage(std::string(s)) { }
    Value(platform::Data d) : m_storage(std::move(d)) { }
    Value(platform::Date d) : m_storage(d) { }
    Value(ValueArray a) : m_storage(Boxed<ValueArray>(std::move(a))) { }
    Value(ValueDictionary d) : m_storage(Boxed<ValueDictionary>(std::move(d))) { }

    static Value array(std::initializer_list<Value> items = {}) { return Value(ValueArray(items)); }
    static Value dictionary(std::initializer_list<std::pair<const std::string, Value>> items = {})
    {
        return Value(ValueDictionary(items));
    }

    Type type() const { return static_cast<Type>(m_storage.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBoolean() const { return type() == Type::Boolean; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isReal() const { return type() == Type::Real; }
    bool isNumber() const { return isBoolean() || isInteger() || isReal(); }
    bool isString() const { return type() == Type::String; }
    bool isData() const { return type() == Type::Data; }
    bool isDate() const { return type() == Type::Date; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }

    // Exact accessors: the stored value when it has that type, else nothing.
    std::optional<bool> asBoolean() const;
    std::optional<int64_t> asInteger() const;
    std::optional<double> asReal() const;
    const std::string* asString() const;
    const platform::Data* asData() const;
    std::optional<platform::Date> asDate() const;
    const ValueArray* asArray() const;
    ValueArray* asArray();
    const ValueDictionary* asDictionary() const;
    ValueDictionary* asDictionary();

    // The platform's lenient readings. Numbers convert; strings are read the way the platform
    // reads them (" +01", "YES" and "true" are true; "0", "NO" and "" are false); everything
    // else reads as false or 0.
    bool boolValue() const;
    int64_t integerValue() const;
    double doubleValue() const;
    // The string itself, or the description of a number; empty for anything else.
    std::string stringValue() const;

    // A printable form, as the platform's "%@" prints it ("<null>" for null, "5", "0.5", ...).
    std::string description() const;

    // Dictionary access: the value under the key, or a null value when there is none
    // (or when this is not a dictionary).
    const Value& operator[](const std::string& key) const;
    const Value* find(const std::string& key) const;
    bool contains(const std::string& key) const { return find(key) != nullptr; }
    // Sets a key, turning a null value into a dictionary first.
    void set(const std::string& key, Value value);
    void remove(const std::string& key);

    // Array access: the element at the index, or a null value when out of range.
    const Value& at(size_t index) const;
    void append(Value value);

    // Elements of an array or entries of a dictionary; 0 for anything else.
    size_t count() const;

    bool operator==(const Value& other) const;
    bool operator!=(const Value& other) const { return !(*this == other); }

    static const Value& null();

    // Reads a string the way the platform reads a boolean from text.
    static bool stringBoolValue(std::string_view s);
    static int64_t stringIntegerValue(std::string_view s);
    static double stringDoubleValue(std::string_view s);
    static std::string doubleDescription(double d);

private:
    // Holds a container by pointer so the variant can refer to Value recursively; copies are deep.
    template<typename T>
    class Boxed {
    public:
        explicit Boxed(T value) : m_ptr(std::make_unique<T>(std::move(value))) { }
        Boxed(const Boxed& other) : m_ptr(std::make_unique<T>(*other.m_ptr)) { }
        Boxed(Boxed&&) noexcept = default;
        Boxed& operator=(const Boxed& other)
        {
            if (this != &other)
                m_ptr = std::make_unique<T>(*other.m_ptr);
            return *this;
        }
        Boxed& operator=(Boxed&&) noexcept = default;
        T& get() { return *m_ptr; }
        const T& get() const { return *m_ptr; }

    private:
        std::unique_ptr<T> m_ptr;
    };

    std::variant<std::monostate, bool, int64_t, double, std::string, platform::Data, platform::Date,
        Boxed<ValueArray>, Boxed<ValueDictionary>>
        m_storage;
};

} // namespace platform
